#include <algorithm>
#include <optional>
#include <set>

#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "betriebe/mahnwesen/mahnverlauf.h"
#include "fmtde/fmtde.h"
#include "mail/mail.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/pagination.h"
#include "web/server.h"
#include "web/vertrieb/mahnung.h"
#include "web/vertrieb/mahnung_panel.h"

namespace kh::betriebe {
BOOST_DESCRIBE_STRUCT(Mahnkennzahlen, (),
                      (Ueberfaellig, SummeOffen, Faellig, FaelligJeStufe, SummeFaellig, Wartet, Gesperrt,
                       Ausgeschoepft, Unversendet, MahnkostenOffen, Alter))
}  // namespace kh::betriebe

namespace kh::web {

namespace {

// The lists of the page are bounded: more rows than these are not shown
// (the key figures and the badges still count all).
constexpr size_t kUebersichtZeilen = 100;
constexpr size_t kVorschlagZeilen = 200;

// One row of the proposal: the invoice's state with the proposal of its
// next dunning (none when it could not be computed).
struct mahnvorschlagZeile : betriebe::DunningCandidate {
  std::optional<betriebe::DunningPreview> Vorschlag;
  double Gesamt() const {
    return Vorschlag ? money::RoundN(OpenAmount + Vorschlag->DefaultFee + Vorschlag->DefaultInterest, 2) : OpenAmount;
  }
};
BOOST_DESCRIBE_STRUCT(mahnvorschlagZeile, (betriebe::DunningCandidate), (Vorschlag, Gesamt))

// A row's place as the paging links carry it: "YYYY-MM-DD.number" (the
// day holds no point).
std::string mahnStelleText(const betriebe::DunningCandidate& c) { return c.DueDate + "." + c.DocumentNumber; }

std::optional<betriebe::UebersichtStelle> mahnStelle(const std::string& text) {
  const size_t punkt = text.find('.');
  if (punkt != 10 || !fmtde::isoDatumGueltig(text.substr(0, 10))) return std::nullopt;
  return betriebe::UebersichtStelle{text.substr(0, 10), text.substr(11)};
}

std::string uebersichtTab(const std::string& t) {
  if (t == "history" || t == "verlauf") return "history";
  if (t == "ueberfaellig") return "ueberfaellig";
  return "vorschlag";
}

}  // namespace

mahnVerlauf mahnVerlaufLaden(const db::DB& db, int64_t betriebID, const std::vector<int64_t>& neu, int64_t stufe,
                             const std::string& versand, const std::string& suche) {
  auto v = betriebe::MahnverlaufDesBetriebs(db, betriebID, neu, stufe, versand, suche, kNeuHoechstens, kVerlaufZeilen);
  return {std::move(v.Zeilen), v.Alle};
}

void handleDunningsList(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    PageData data;
    data["Error"] = std::string("Bitte zuerst einen Betrieb anlegen und aktivieren.");
    render(s, w, r, "betriebe_dunnings_list", std::move(data));
    return;
  }
  const std::string tab = uebersichtTab(ersterWert(r, "tab"));
  betriebe::DunningRepository repo(s.DB);
  // The figures count and sum every overdue invoice in SQL; the lists load
  // only the rows the open tab shows.
  betriebe::Mahnkennzahlen k = betriebe::Kennzahlen({});
  std::vector<mahnvorschlagZeile> vorschlag;
  std::vector<betriebe::DunningCandidate> ueberfaellig;
  const std::string standFilter = ersterWert(r, "stand");
  int64_t seite = 1, seiten = 1;
  tmpl::Value pagination;
  try {
    k = repo.KennzahlenDesBetriebs(b.ID);
    if (tab == "vorschlag") {
      for (const auto& c : repo.Uebersicht(b.ID, "faellig", kVorschlagZeilen)) {
        mahnvorschlagZeile z;
        static_cast<betriebe::DunningCandidate&>(z) = c;
        vorschlag.push_back(std::move(z));
      }
      // The proposals of the shown rows in one go, not a query per row; a row
      // without one shows the level's fee alone.
      std::vector<int64_t> ids;
      for (const auto& z : vorschlag) ids.push_back(z.DocumentID);
      try {
        auto vorschlaege = repo.Previews(ids);
        for (auto& z : vorschlag)
          if (auto it = vorschlaege.find(z.DocumentID); it != vorschlaege.end()) z.Vorschlag = std::move(it->second);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Mahnvorschlag laden: ") + e.what());
      }
    } else if (tab == "ueberfaellig") {
      // A page of them; the figures count them all.
      const int64_t anzahl = repo.UebersichtAnzahl(b.ID, standFilter, k);
      seiten = std::max<int64_t>(1, (anzahl + int64_t(kUebersichtZeilen) - 1) / int64_t(kUebersichtZeilen));
      seite = std::clamp<int64_t>(httpd::atoiOder(ersterWert(r, "page"), 1), 1, seiten);
      // A paging link names the page it was shown on and the places of that
      // page's first and last row: a page after it goes on from the last
      // row, one before it back from the first, skipping only the pages in
      // between, where an offset read every overdue invoice before it.
      const int64_t von = formGanzzahl(ersterWert(r, "von"));
      std::optional<betriebe::UebersichtStelle> nach, vor;
      size_t ab = size_t(seite - 1) * kUebersichtZeilen;
      if (von > 0 && seite > von) {
        if ((nach = mahnStelle(ersterWert(r, "letzt")))) ab = size_t(seite - von - 1) * kUebersichtZeilen;
      } else if (von > 0 && seite < von) {
        if ((vor = mahnStelle(ersterWert(r, "erst")))) ab = size_t(von - seite - 1) * kUebersichtZeilen;
      }
      ueberfaellig = repo.Uebersicht(b.ID, standFilter, kUebersichtZeilen, ab, nach, vor);
      std::string basis = "/betriebe/dunnings?tab=ueberfaellig" +
                          (standFilter.empty() ? std::string() : "&stand=" + httpd::queryEscape(standFilter)) + "&";
      if (!ueberfaellig.empty())
        basis += "von=" + std::to_string(seite) + "&erst=" + httpd::queryEscape(mahnStelleText(ueberfaellig.front())) +
                 "&letzt=" + httpd::queryEscape(mahnStelleText(ueberfaellig.back())) + "&";
      pagination = paginationVM(seite, seiten, anzahl, basis);
    }
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Mahnwesen-Übersicht laden");
  }

  std::vector<int64_t> neu;
  for (const auto& teil : split(ersterWert(r, "neu"), ',')) {
    int64_t id = formGanzzahl(trim(teil));
    if (id > 0) neu.push_back(id);
  }
  const int64_t stufe = formGanzzahl(ersterWert(r, "stufe"));
  const std::string versand = ersterWert(r, "versand");
  const std::string suche = toLower(trim(ersterWert(r, "q")));
  mahnVerlauf verlauf;
  try {
    verlauf = mahnVerlaufLaden(s.DB, b.ID, neu, stufe, versand, suche);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Mahn-Historie laden: ") + e.what());
    verlauf = {};
  }
  std::set<int64_t> neuMenge(neu.begin(), neu.end());
  const std::string roh = r.rawQuery;

  PageData data;
  data["Betrieb"] = tmpl::toValue(b);
  data["Tab"] = tab;
  data["K"] = tmpl::toValue(std::move(k));
  data["Vorschlag"] = tmpl::toValue(std::move(vorschlag));
  data["Ueberfaellig"] = tmpl::toValue(std::move(ueberfaellig));
  data["Stand"] = standFilter;
  data["Pagination"] = std::move(pagination);
  data["History"] = tmpl::toValue(std::move(verlauf.zeilen));
  data["AnzahlVerlauf"] = verlauf.alle;
  data["Neu"] = tmpl::toValue(std::vector<int64_t>(neuMenge.begin(), neuMenge.end()));
  data["NeuGefiltert"] = !neuMenge.empty();
  data["Stufe"] = stufe;
  data["Versand"] = versand;
  data["Suche"] = ersterWert(r, "q");
  data["MailAktiv"] = mail::LoadConfig(s.DB).Enabled;
  data["FristTage"] = int64_t(7);
  data["Fristen"] = tmpl::toValue(std::vector<int64_t>{7, 10, 14, 21});
  data["Zurueck"] = "/betriebe/dunnings?" + roh;
  data["Heute"] = betriebe::heuteText();
  render(s, w, r, "betriebe_dunnings_list", std::move(data));
}

}  // namespace kh::web
