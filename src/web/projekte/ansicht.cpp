// The project page: header with the key figures and five tabs (entries,
// rates with the travel cost, prices, documents, notes).
#include <algorithm>
#include <map>

#include "auth/service.h"
#include "betriebe/belege/beleg_abfragen.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "httpd/helpers.h"
#include "users/benutzerlisten.h"
#include "web/anfrage.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Builds the whole project page within one request. The project is loaded first, then the
// repository brings rates and delivery note values up to date, and only afterwards are entries,
// notes, documents, prices and instalments read into one template map that is rendered at the end.
// A failed project load ends the request, while the reads with a try block of their own log a hint
// and leave their part empty or at its default. The filter is parsed once from the query and
// serves both the entry list and the values handed back to the page. Tab names outside the fixed
// list fall back to "entries".
std::string ansichtTab(const std::string& t) {
  for (const char* k : {"entries", "docs", "notes", "rates", "prices"})
    if (t == k) return t;
  return "entries";
}

// "Name (username)" of each user id in order; unknown ids are left out.
tmpl::List benutzerBezeichnungen(Server& s, const std::vector<int64_t>& ids) {
  // The names are fetched in one call for the whole list. The loop then walks the ids and not the
  // lookup result, which keeps the caller's order.
  tmpl::List l;
  const auto kennungen = users::BenutzerKennungen(s.DB, ids);
  for (int64_t id : ids) {
    auto k = kennungen.find(id);
    if (k == kennungen.end()) continue;
    const std::string& nutzer = k->second.Username;
    std::string name = trim(k->second.DisplayName);
    if (name.empty()) name = nutzer;
    std::string label = name;
    // The username is added only where it says more than the name: " Eva " with username "eva"
    // becomes "Eva (eva)", while a blank display name has already fallen back to "eva" and stays
    // "eva".
    if (!nutzer.empty() && nutzer != name) label += " (" + nutzer + ")";
    l.push_back(tmpl::Map{{"ID", id}, {"Label", label}});
  }
  return l;
}

}  // namespace

void handleProjectView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  // An id that is absent or no number is answered with 404 before the database is touched.
  if (!id) return nichtGefunden(w);
  projects::Repository repo(s.DB);
  projects::Project p;
  try {
    p = repo.Get(*id);
  } catch (...) {
    // A missing project is a 404; a failing database is no missing project.
    return fehlerAntwort(s, w, r, "Projekt laden");
  }
  std::vector<projects::Rate> saetze;
  // An empty vector alone could mean "no rates" or "not readable". With this flag the comparison
  // below receives false for a project without rates and nullopt after a failed read.
  bool saetzeGelesen = false;
  try {
    saetze = repo.ListRates(*id);
    saetzeGelesen = true;
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Stundensätze laden: ") + e.what());
  }
  // The rates follow the customer's first; project and rates are read
  // again only when the comparison may have changed them.
  try {
    // A project without a customer passes 0 as the customer id.
    if (repo.SyncCustomerRates(*id, p.CustomerID.value_or(0),
                               saetzeGelesen ? std::optional<bool>(!saetze.empty()) : std::nullopt)) {
      // If this second read throws, the assignment does not happen and the page goes on with the
      // project and rates read before.
      p = repo.Get(*id);
      saetze = repo.ListRates(*id);
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Kundensätze für Projekt " + std::to_string(*id) + " abgleichen: " + e.what());
  }
  try {
    // Has to stay ahead of the entry listing, so that whatever it writes is already stored when
    // the rows are read.
    repo.LieferscheinWerteAktualisieren(*id);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Lieferscheinwerte für Projekt " + std::to_string(*id) + ": " + e.what());
  }
  const auto& q = r.query();
  projects::EntryFilter f;
  f.Search = trim(ersterWert(q, "q"));
  f.Type = ersterWert(q, "f_type");
  f.Status = ersterWert(q, "f_status");
  f.From = ersterWert(q, "f_from");
  f.To = ersterWert(q, "f_to");
  // The parameter may occur several times, once per chosen user. Values of 0 or below are dropped,
  // so they neither narrow the list nor switch the filter on.
  if (auto it = q.find("f_user[]"); it != q.end())
    for (const auto& v : it->second)
      if (int64_t u = formGanzzahl(trim(v)); u > 0) f.UserIDs.push_back(u);
  // Judged after trimming and parsing: a search of blanks alone leaves the filter inactive, and
  // the chosen tab does not count as a criterion.
  f.Active = !f.Search.empty() || !f.Type.empty() || !f.Status.empty() || !f.From.empty() || !f.To.empty() ||
             !f.UserIDs.empty();

  tmpl::Map d = projektSeite(s, r, p, "entries");
  std::vector<EintragZeile> eintraege;
  try {
    const auto liste = repo.ListEntriesFiltered(*id, f);
    eintraege.reserve(liste.size());
    for (const auto& e : liste) eintraege.push_back(eintragZeile(e));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projekteinträge laden: ") + e.what());
  }
  d["Entries"] = tmpl::toValue(std::move(eintraege));
  tmpl::List sl;
  for (const auto& x : saetze) sl.push_back(satzWerte(x));
  d["Rates"] = std::move(sl);
  const std::string tab = ansichtTab(ersterWert(q, "tab"));
  d["Tab"] = tab;
  // Both keys get a default first, so the template finds them on the other tabs and after a failed
  // lookup too.
  d["AnfahrtVorgabe"] = 0.0;
  d["AnfahrtVorgabeOK"] = false;
  if (tab == "rates") {
    try {
      const auto [betrag, gilt] = repo.AnfahrtVorgabe(p, uhr::heuteISO());
      d["AnfahrtVorgabe"] = betrag;
      d["AnfahrtVorgabeOK"] = gilt;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Anfahrtsvorgabe: ") + e.what());
    }
    // The id is matched against the rates of this project only. An id from elsewhere, or one below
    // 1, leaves EditRate unset.
    const int64_t satz = formGanzzahl(ersterWert(q, "rate"));
    for (const auto& x : saetze)
      if (satz >= 1 && x.ID == satz) d["EditRate"] = satzWerte(x);
  }
  std::vector<projects::ProjectDocument> dokumente;
  tmpl::List notizen;
  try {
    for (const auto& n : repo.ListNotes(*id))
      notizen.push_back(tmpl::Map{{"ID", n.ID},
                                  {"Note", n.Note},
                                  {"CreatedByID", n.CreatedByID.value_or(0)},
                                  {"CreatedBy", n.CreatedBy.value_or("")},
                                  {"CreatedAt", n.CreatedAt}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Notizen laden: ") + e.what());
  }
  try {
    dokumente = repo.ListDocuments(*id);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Dokumente laden: ") + e.what());
  }
  tmpl::List dl;
  for (const auto& x : dokumente) dl.push_back(dokumentWerte(x));
  // Oldest first: the documents come newest first.
  std::map<std::string, tmpl::List> jeNotiz;
  // Walking backwards turns the order round within each note. Documents 9, 7 and 4 of note 3 end
  // up under the key "3" as 4, 7, 9; the id becomes text because the template map is keyed by
  // strings.
  for (auto it = dokumente.rbegin(); it != dokumente.rend(); ++it)
    if (it->Herkunft.Art == "note") jeNotiz[std::to_string(it->Herkunft.ID)].push_back(dokumentWerte(*it));
  tmpl::Map notizDateien;
  for (auto& [k, l] : jeNotiz) notizDateien[k] = std::move(l);
  d["Notes"] = std::move(notizen);
  d["Documents"] = std::move(dl);
  d["NotizDateien"] = std::move(notizDateien);

  tmpl::List anhaenge;
  try {
    for (const auto& a : betriebe::AnhaengeDerProjektbelege(s.DB, *id, 200))
      anhaenge.push_back(tmpl::Map{{"ID", a.ID},
                                   {"FileName", a.FileName},
                                   {"DocumentID", a.DocumentID},
                                   {"DocumentNumber", a.DocumentNumber},
                                   {"DocumentType", a.DocumentType}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Belegdateien des Projekts: ") + e.what());
  }
  d["BelegAnhaenge"] = std::move(anhaenge);
  ladbareBelegeSetzen(s, p, d);
  tmpl::List preise;
  try {
    for (const auto& x : projects::ProjectPriceRepository(s.DB).ListPrices(*id))
      preise.push_back(tmpl::Map{{"ID", x.ID},
                                 {"ProductID", x.ProductID},
                                 {"ProductSKU", x.ProductSKU},
                                 {"ProductName", x.ProductName},
                                 {"ListPriceNet", x.ListPriceNet},
                                 {"PriceNet", x.PriceNet},
                                 {"Note", x.Note.value_or("")}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projektpreise: ") + e.what());
  }
  d["ProjectPrices"] = std::move(preise);
  bool hatAbschlaege = false, offene = false;
  try {
    for (const auto& a : repo.Abschlaege(*id)) {
      hatAbschlaege = true;
      // Open means final, not yet deducted and not paid. One such instalment is enough, and later
      // ones do not reset the flag; drafts count for HatAbschlaege only.
      if (a.Final && !a.Abgezogen && a.Status != "paid") offene = true;
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Abschläge laden: ") + e.what());
  }
  d["HatAbschlaege"] = hatAbschlaege;
  d["OffeneAbschlaege"] = offene;
  // An id without a matching user is missing from these labels but remains in the filter's UserIDs
  // below, because both are built from the same parsed ids.
  d["FilterUsers"] = benutzerBezeichnungen(s, f.UserIDs);
  tmpl::List nutzerIDs;
  for (int64_t u : f.UserIDs) nutzerIDs.push_back(u);
  d["Filter"] = tmpl::Map{{"Search", f.Search}, {"Type", f.Type},   {"Status", f.Status},
                          {"From", f.From},     {"To", f.To},       {"Active", f.Active},
                          {"UserIDs", std::move(nutzerIDs)}};
  // Each pair becomes a list of two, code then label, inside an outer list, so the choices keep
  // the order written here.
  auto paare = [](std::initializer_list<std::pair<const char*, const char*>> l) {
    tmpl::List out;
    for (const auto& [k, v] : l) out.push_back(tmpl::List{k, v});
    return out;
  };
  d["FilterTypen"] = paare({{"time", "Zeit"}, {"travel", "Anfahrt"}, {"material", "Material"}, {"expense", "Eigene Kosten"},
                            {"income", "Einnahme"}, {"offer", "Angebot"}});
  d["FilterStatus"] = paare({{"open", "offen"}, {"draft", "im Entwurf"}, {"billed", "abgerechnet"},
                             {"not_billable", "nicht abrechenbar"}, {"income", "Einnahme"}});
  seitenMeldungen(w, r, d, {{"error", "Error"}, {"warning", "Warning"}, {"price_error", "PriceError"}});
  const auth::User* u = userFromContext(r);
  d["KannAendern"] = auth::Can(u, "projects");
  d["KannRechnungen"] = auth::Can(u, "betriebe.invoices");
  d["IstAdmin"] = auth::Can(u, "*");
  // The map is moved away here, so each key the template needs must be set before this call.
  render(s, w, r, "project_view", std::move(d));
}

}  // namespace kh::web
