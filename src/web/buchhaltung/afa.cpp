// The depreciation page with the yearly posting, the year-end overview and
// the register downloads.
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/anlagen/anlagen.h"
#include "finance/berichte/berichte.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "pdfsig/pdfsig.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/anlagen.h"
#include "web/buchhaltung/anlagen_werte.h"
#include "web/buchhaltung/dauerbuchungen.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Shows a year's depreciation, posts it, and delivers the asset lists as pages, PDF or ODS. The
// handlers take the year and mostly also a business from the request, check access to that
// business before loading, and pass the list from dauerbuchungBetriebe to the repository along
// with it. Viewing and downloading fall back to the current year when the year is unusable;
// posting refuses instead. Helpers that return false or nullopt after a failed check or load have
// already written the answer, so their callers just return.
int aktuellesJahr() { return int(uhr::heute().year()); }

// The year of the request: 1990..2100, else nullopt.
std::optional<int> afaJahr(const std::string& text) {
  const std::string t = trim(text);
  // At most four characters, all digits, keeps std::stoi from throwing on bad or oversized text. "
  // 2026 " gives 2026, while "-199" and "20x6" are refused here and "1989" by the range below.
  if (t.empty() || t.size() > 4) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  const int j = std::stoi(t);
  if (j < 1990 || j > 2100) return std::nullopt;
  return j;
}

// A missing or invalid year becomes the current one without any message, which suits pages that
// only read.
int jahrAusAnfrage(httpd::Request& r) { return afaJahr(ersterWert(r, "year")).value_or(aktuellesJahr()); }

// The name betrieb wins: betrieb=3 with betrieb_id=7 gives 3. The second name is read only if the
// first is empty and the caller allows it. Negative numbers end up as 0, so "-5" means no
// particular business.
int64_t afaBetrieb(httpd::Request& r, bool auchBetriebID) {
  std::string t = ersterWert(r, "betrieb");
  if (t.empty() && auchBetriebID) t = ersterWert(r, "betrieb_id");
  return std::max<int64_t>(0, formGanzzahl(t));
}

// A business named in the request must be one of the user's; 0 is all of
// them.
bool afaBetriebErlaubt(Server& s, httpd::Request& r, httpd::Response& w, int64_t betrieb) {
  if (betrieb <= 0 || requireBetriebAccess(s, r, betrieb)) return true;
  httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  return false;
}

void odsSenden(httpd::Response& w, const std::string& name, const std::string& bytes) {
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("Content-Length", std::to_string(bytes.size()));
  w.write(bytes);
}

// The register of the year for a download; nullopt when the answer is given.
std::optional<std::pair<std::vector<finance::AssetRegisterDetailRow>, finance::AssetRegisterDetailSum>> registerLaden(
    Server& s, httpd::Request& r, httpd::Response& w, int jahr, int64_t betrieb, const char* logtext) {
  if (!afaBetriebErlaubt(s, r, w, betrieb)) return std::nullopt;
  try {
    return finance::AssetRepository(s.DB, s.UploadsDir).AssetRegisterDetailed(jahr, betrieb, dauerbuchungBetriebe(s, r));
  } catch (const std::exception& e) {
    // The cause goes to the log only; the user gets a general 500. The caller's logtext tells the
    // PDF and ODS downloads apart.
    log::line(log::kFehler, logtext + std::string(e.what()));
    httpd::httpError(w, "interner Fehler", 500);
    return std::nullopt;
  }
}

}  // namespace

void handleAfa(Server& s, httpd::Request& r, httpd::Response& w) {
  const int jahr = jahrAusAnfrage(r);
  const int64_t betrieb = afaBetrieb(r, true);
  if (!afaBetriebErlaubt(s, r, w, betrieb)) return;
  const auto erlaubt = dauerbuchungBetriebe(s, r);
  finance::AssetRepository repo(s.DB, s.UploadsDir);
  // Two parallel lists: the amount at index i belongs to the asset at index i.
  std::pair<std::vector<finance::AfaYearAmount>, std::vector<finance::Asset>> vorschau;
  try {
    vorschau = repo.PreviewYear(jahr, betrieb, erlaubt);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "AfA-Vorschau laden");
  }
  std::vector<finance::AfaDepreciation> gebucht;
  try {
    gebucht = repo.PostedDepreciations(jahr, erlaubt);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "gebuchte AfA laden");
  }
  if (betrieb > 0) {
    // The posted rows of the chosen business only.
    std::set<int64_t> eigene;
    // PostedDepreciations takes no business, so its rows are narrowed here through the assets' own
    // BetriebID. An asset without a business counts as 0 and drops out, since betrieb is above 0
    // in this branch.
    for (const auto& a : repo.List(erlaubt))
      if (a.BetriebID.value_or(0) == betrieb) eigene.insert(a.ID);
    std::erase_if(gebucht, [&](const finance::AfaDepreciation& d) { return !eigene.count(d.AssetID); });
  }
  // The year's posted assets come from the rows just read: no query per row.
  std::set<int64_t> gebuchteAnlagen;
  for (const auto& g : gebucht) gebuchteAnlagen.insert(g.AssetID);
  tmpl::List zeilen;
  double offen = 0;
  // Bounded by both lists, so a difference in length cannot read past the end of the shorter one.
  for (size_t i = 0; i < vorschau.first.size() && i < vorschau.second.size(); ++i) {
    const bool posted = gebuchteAnlagen.count(vorschau.second[i].ID) > 0;
    // Posted assets stay in the table but not in the open total: amounts of 100, 50 (posted) and
    // 25.50 leave 125.50 open.
    if (!posted) offen += vorschau.first[i].Amount;
    zeilen.push_back(tmpl::Map{{"Asset", tmpl::toValue(vorschau.second[i])},
                               {"Amount", tmpl::toValue(vorschau.first[i])},
                               {"Posted", posted}});
  }
  std::pair<std::vector<finance::AssetRegisterDetailRow>, finance::AssetRegisterDetailSum> register_;
  try {
    register_ = repo.AssetRegisterDetailed(jahr, betrieb, erlaubt);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Anlageverzeichnis laden");
  }
  tmpl::List betriebe;
  try {
    for (const auto& b : betriebeListe(s, r, true)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    // The list of businesses and the incomplete assets below are extras: if one fails to load, the
    // page still appears with a warning in the log. The preview, the posted rows and the register
    // end the request instead.
    log::line(log::kWarnung, std::string("Betriebe für die AfA-Seite: ") + e.what());
  }
  std::vector<finance::Asset> unvollstaendig;
  try {
    unvollstaendig = repo.UnvollstaendigeAnlagen(betrieb, erlaubt);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("unvollständige Anlagen: ") + e.what());
  }
  // gebucht and the register rows are moved into the page data and must not be used afterwards.
  // The open total is rounded once, after summing.
  render(s, w, r, "finance_afa",
         PageData{{"Year", int64_t(jahr)},
                  {"Preview", std::move(zeilen)},
                  {"OpenTotal", money::Round2(offen)},
                  {"PostedRows", tmpl::toValue(std::move(gebucht))},
                  {"Betriebe", std::move(betriebe)},
                  {"BetriebID", betrieb},
                  {"AssetRegisterRows", tmpl::toValue(std::move(register_.first))},
                  {"AssetRegisterSum", tmpl::toValue(register_.second)},
                  {"Unvollstaendig", tmpl::toValue(std::move(unvollstaendig))},
                  {"AfaAccount", settings::GetInt(s.DB, "afa_expense_account", 0)}});
}

void handleAfaPost(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto jahr = afaJahr(r.formValue("year"));
  // No fallback to the current year here, since that would post depreciation for a year the user
  // did not name.
  if (!jahr) {
    flash::Set(w, r, "error", "Ungültiges Jahr.");
    return httpd::redirect(w, r, "/finance/afa", 303);
  }
  std::string t = r.formValue("betrieb");
  if (trim(t).empty()) t = r.formValue("betrieb_id");
  const int64_t betrieb = std::max<int64_t>(0, formGanzzahl(t));
  if (!afaBetriebErlaubt(s, r, w, betrieb)) return;
  const auth::User* u = userFromContext(r);
  // The call is not wrapped in a try, so an exception leaves the handler before anything is logged
  // or reported as posted. Without a user in the request the posting is made with user id 0.
  auto res = finance::AssetRepository(s.DB, s.UploadsDir)
                 .PostYearByUser(*jahr, betrieb, u ? u->ID : 0, dauerbuchungBetriebe(s, r));
  protokollieren(s, r, "post_afa", "afa_year", std::to_string(*jahr));
  std::string text = std::to_string(res.Posted) + " AfA-Buchung(en) erstellt.";
  if (res.Skipped > 0) text += " " + std::to_string(res.Skipped) + " bereits gebucht.";
  if (!res.Messages.empty()) {
    // Messages turn the whole result into a warning even when some assets were posted. With 3
    // posted, 2 skipped and 5 messages the text names both counts and then the first three
    // messages; the min keeps the range valid for shorter lists.
    std::vector<std::string> erste(res.Messages.begin(), res.Messages.begin() + std::min<size_t>(3, res.Messages.size()));
    flash::Set(w, r, "warning", text + " Fehler: " + join(erste, " "));
  } else {
    flash::Set(w, r, "success", text);
  }
  // Returns to the view that was posted: year 2025 with business 4 leads to
  // "/finance/afa?year=2025&betrieb=4", and business 0 is left out.
  httpd::redirect(w, r,
                  "/finance/afa?year=" + std::to_string(*jahr) +
                      (betrieb > 0 ? "&betrieb=" + std::to_string(betrieb) : std::string()),
                  303);
}

// Reads no business from the request: the overview covers all the businesses the user is allowed.
void handleAssetRegister(Server& s, httpd::Request& r, httpd::Response& w) {
  const int jahr = jahrAusAnfrage(r);
  std::pair<std::vector<finance::AssetRegisterRow>, double> res;
  try {
    res = finance::AssetRepository(s.DB, s.UploadsDir).AssetRegisterAtYearEnd(jahr, dauerbuchungBetriebe(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Anlagenübersicht laden");
  }
  render(s, w, r, "finance_asset_register",
         PageData{{"Year", int64_t(jahr)}, {"Rows", tmpl::toValue(std::move(res.first))}, {"Total", res.second}});
}

void handleAssetRegisterPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  const int jahr = jahrAusAnfrage(r);
  const int64_t betrieb = afaBetrieb(r, true);
  auto reg = registerLaden(s, r, w, jahr, betrieb, "Anlagenverzeichnis für PDF laden: ");
  if (!reg) return;
  std::string pdf;
  try {
    pdf = finance::GenerateAssetRegisterPDF(jahr, reg->first, reg->second);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Anlagenverzeichnis-PDF erzeugen");
  }
  // Signing comes last because a signature covers the exact bytes; changing the PDF after this
  // would invalidate it. The download headers are set only afterwards, so an exception from
  // signing leaves them unset.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition",
               dispositionKopf("attachment", "Anlagenverzeichnis_" + std::to_string(jahr) + ".pdf"));
  w.write(pdf);
}

void handleAssetRegisterOds(Server& s, httpd::Request& r, httpd::Response& w) {
  const int jahr = jahrAusAnfrage(r);
  const int64_t betrieb = afaBetrieb(r, true);
  auto reg = registerLaden(s, r, w, jahr, betrieb, "Anlagenverzeichnis für ODS laden: ");
  if (!reg) return;
  std::string ods;
  try {
    ods = finance::AssetRegisterODS(jahr, reg->first, reg->second);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Anlagenverzeichnis-ODS erzeugen");
  }
  // The business is part of the name only when one was chosen, as in
  // "anlageverzeichnis_aveuer_2025_betrieb4.ods".
  odsSenden(w,
            "anlageverzeichnis_aveuer_" + std::to_string(jahr) +
                (betrieb > 0 ? "_betrieb" + std::to_string(betrieb) : std::string()) + ".ods",
            ods);
}

void handleGWGVerzeichnisOds(Server& s, httpd::Request& r, httpd::Response& w) {
  const int jahr = jahrAusAnfrage(r);
  // Only the parameter betrieb counts here; betrieb_id is ignored, unlike in the register
  // downloads.
  const int64_t betrieb = afaBetrieb(r, false);
  if (!afaBetriebErlaubt(s, r, w, betrieb)) return;
  std::pair<std::vector<finance::GWGZeile>, std::vector<finance::GWGZeile>> liste;
  try {
    liste = finance::AssetRepository(s.DB, s.UploadsDir).GWGVerzeichnis(jahr, betrieb, dauerbuchungBetriebe(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "GWG-Verzeichnis laden");
  }
  std::string ods;
  try {
    // Both lists have the same row type, so swapping them would compile without complaint; keep
    // the order GWGVerzeichnis returns.
    ods = finance::GWGVerzeichnisODS(jahr, liste.first, liste.second);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "GWG-Verzeichnis-ODS");
  }
  odsSenden(w,
            "gwg_verzeichnis_" + std::to_string(jahr) +
                (betrieb > 0 ? "_betrieb" + std::to_string(betrieb) : std::string()) + ".ods",
            ods);
}

}  // namespace kh::web
