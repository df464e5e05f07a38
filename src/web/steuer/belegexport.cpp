// The receipt export page: which receipts of a business fall into a period
// and where each would be filed, the ZIP download of them, the remembered
// choices per business and the list of transfer profiles.
#include <boost/json.hpp>
#include <algorithm>
#include <memory>

#include "finance/kontenfindung.h"
#include "audit/audit.h"
#include "auth/service.h"
#include "belegexport/muster.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "settings/settings.h"
#include "steuerberater/steuerberater.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/uebergabe.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

constexpr const char* kOrdnerVorgabe = "{jahr}/{monat}/{art}";
constexpr const char* kDateiVorgabe = "{datum}_{nummer}_{partner}";

// One row of the profile list: the profile and what the list shows of it.
struct belegProfilZeile : belegexport::Profil {
  std::string BetriebName;
  std::string ZielartText;
  int64_t Anzahl = 0;
};
// The base is listed beside the three fields so that Boost.Describe also reaches the members of
// Profil. A field added to the struct but not named here stays invisible to code that walks the
// description.
BOOST_DESCRIBE_STRUCT(belegProfilZeile, (belegexport::Profil), (BetriebName, ZielartText, Anzahl))

// One row of the preview: the receipt, its place in the archive and the
// text of its period.
struct belegVorschauZeile : belegexport::Beleg {
  std::string Pfad;
  std::string PeriodeText;
};
// As with the profile row, a new field has to be named here too before reflection can find it.
BOOST_DESCRIBE_STRUCT(belegVorschauZeile, (belegexport::Beleg), (Pfad, PeriodeText))

// Checks both patterns as they would be used: a blank one stands for its
// default. Throws the message of MusterPruefen.
void belegMusterPruefen(const std::string& ordner, const std::string& datei) {
  belegexport::MusterPruefen(trim(ordner).empty() ? kOrdnerVorgabe : ordner,
                             trim(datei).empty() ? kDateiVorgabe : datei);
}

// Names the business both in the archive paths and in the name of the ZIP. The slug wins, and a
// slug of blanks only counts as none, so the name steps in.
std::string belegBetriebLabel(const betriebe::Betrieb& b) { return trim(b.Slug).empty() ? b.Name : b.Slug; }

// Whatever is neither "woche" nor "frei", including an empty or unknown value, becomes "monat".
// Callers can therefore treat the month as the final else branch. A typed value that is wrong has
// to be refused before this, which belegEingabeFehler does.
std::string belegZeitraumArt(const std::string& z) { return z == "woche" || z == "frei" ? z : "monat"; }

// A switch counts as on when the form sent any non-empty value for it. Browsers leave out an
// unticked checkbox, so a missing field means off.
bool belegFeld(httpd::Request& r, const char* name) { return !r.formValue(name).empty(); }

// A value with no entry in Zielarten() is shown as it is stored, so the row never ends up without
// a text.
std::string belegZielartText(const std::string& wert) {
  for (const auto& [w, t] : belegexport::Zielarten())
    if (w == wert) return t;
  return wert;
}

// The kind of period, its days and the two bases as typed, each by its
// rule under the page's label (the bases are the choices a transfer profile
// keeps in its columns): the refusals joined, "" when all are taken. A value
// that is none is named with the form as typed, not read as the default.
std::string belegEingabeFehler(Server& s, const httpd::Request& r) {
  const Feldlabels label("finance_belegexport", r.path);
  Ablehnungen fehler;
  // A blank kind passes because belegZeitraumArt reads it as the month. "jahr", for example, is
  // refused here; without this check it would quietly become a month export.
  if (const std::string z = trim(ersterWert(r.form, "zeitraum")); !z.empty() && z != "monat" && z != "woche" && z != "frei")
    fehler.hinzu("„" + label("zeitraum") + "“: «" + z + "» ist keiner der möglichen Werte (monat, woche, frei).");
  // Both days are checked whatever kind of period is chosen, and the parsed result is dropped:
  // only a refusal matters here. belegZeitraumAusFormular reads the fields again.
  for (const char* feld : {"von_tag", "bis_tag"})
    fehler.pruefen([&] { fmtde::formDatum(ersterWert(r.form, feld), label(feld)); });
  fehler.pruefen([&] {
    regelnPruefen(r, "tax_advisor_transfers", "finance_belegexport",
                  {{"grundlage", "outgoing_basis"}, {"eingang_nach", "incoming_basis"}}, &s);
  });
  return fehler.text();
}

}  // namespace

// Returns the month before t as "YYYY-MM". In March 2025 tm_mon is 2, which read as a month
// counted from 1 is already February, giving "2025-02". In January 2025 it is 0, so the branch
// below turns it into month 12 of the year before: "2024-12".
std::string vormonat(std::chrono::system_clock::time_point t) {
  const std::tm tm = uhr::lokal(t);
  int j = tm.tm_year + 1900, m = tm.tm_mon;  // tm_mon counts from 0: the previous month
  if (m < 1) {
    m = 12;
    --j;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", j, m);
  return buf;
}

// Fills only the fields that belong to the kind of period: "frei" and "woche" set VonTag and
// BisTag, "monat" sets Von and Bis. The others keep the values they had in a.
void belegZeitraumAusFormular(httpd::Request& r, belegexport::Auswahl& a) {
  a.Zeitraum = belegZeitraumArt(r.formValue("zeitraum"));
  if (a.Zeitraum == "frei") {
    a.VonTag = trim(r.formValue("von_tag"));
    a.BisTag = trim(r.formValue("bis_tag"));
    // An empty last day means a single day: 2025-03-05 with no end selects just that day. If both
    // are empty, both stay empty.
    if (a.BisTag.empty()) a.BisTag = a.VonTag;
    return;
  }
  if (a.Zeitraum == "woche") {
    std::string von = trim(r.formValue("von_woche"));
    // Seven days back from now always lands in the week before the current one, so the default is
    // the last complete week.
    if (von.empty()) von = belegexport::WocheVon(uhr::jetzt() - std::chrono::hours(24 * 7));
    std::string bis = trim(r.formValue("bis_woche"));
    // The start must have its default by now. With both fields blank the range is last week alone;
    // with only the start typed it is that one week.
    if (bis.empty()) bis = von;
    // A week that does not exist leaves its day empty: the selection then
    // fails with the message of Ermitteln.
    auto tag = [](const std::string& woche, bool ende) -> std::string {
      try {
        auto g = belegexport::WocheGrenzen(woche);
        return ende ? g.second : g.first;
      } catch (const Error&) {
        return "";
      }
    };
    // The range runs from the first day of the first week to the last day of the last week, so
    // weeks end up as plain days just like a free period.
    a.VonTag = tag(von, false);
    a.BisTag = tag(bis, true);
    return;
  }
  a.Von = trim(r.formValue("von"));
  a.Bis = trim(r.formValue("bis"));
  // The start is settled before the end copies it. Both blank gives the previous month alone, and
  // "2025-01" with no end gives January only.
  if (a.Von.empty()) a.Von = vormonat(uhr::jetzt());
  if (a.Bis.empty()) a.Bis = a.Von;
}

// Takes the two bases as they were typed, without a check of its own. Both handlers run
// belegEingabeFehler on a posted form first, so that a wrong value is named instead of reaching
// the selection.
belegexport::Auswahl belegAuswahlAusFormular(httpd::Request& r, int64_t betriebID) {
  belegexport::Auswahl a;
  a.BetriebID = betriebID;
  a.Ausgang = belegFeld(r, "ausgang");
  a.Eingang = belegFeld(r, "eingang");
  a.Grundlage = r.formValue("grundlage");
  a.EingangNach = r.formValue("eingang_nach");
  belegZeitraumAusFormular(r, a);
  return a;
}

// The keys are the storage format that belegVorgabeLaden reads back. Renaming one here alone would
// make the loader see it as missing, which reads as off or as empty text.
std::string belegVorgabeJSON(const belegVorgabe& v) {
  boost::json::object o{{"ausgang", v.Ausgang},
                        {"eingang", v.Eingang},
                        {"grundlage", v.Grundlage},
                        {"eingang_nach", v.EingangNach},
                        {"pdf", v.PDF},
                        {"xml", v.XML},
                        {"liste", v.Liste},
                        {"ordner_muster", v.OrdnerMuster},
                        {"datei_muster", v.DateiMuster}};
  // Left out when empty. The loader then returns "" for it, and the page shows that as "monat".
  if (!v.Zeitraum.empty()) o["zeitraum"] = v.Zeitraum;
  return boost::json::serialize(o);
}

// The second value tells whether usable choices were stored. Blank text, broken JSON and JSON that
// is not an object all give false, and the page then keeps its own defaults.
std::pair<belegVorgabe, bool> belegVorgabeLaden(Server& s, int64_t betriebID) {
  const std::string text = settings::Get(s.DB, "belegexport_vorgabe_" + std::to_string(betriebID), "");
  if (trim(text).empty()) return {{}, false};
  boost::system::error_code ec;
  // With an error code, a syntax error is reported in ec instead of being thrown, so a damaged
  // setting does not stop the page.
  boost::json::value j = boost::json::parse(text, ec);
  if (ec || !j.is_object()) return {{}, false};
  const auto& o = j.as_object();
  // A missing key or one of another type reads as false. Calling as_bool without the type check
  // would throw.
  auto flag = [&](const char* k) {
    const auto* v = o.if_contains(k);
    return v && v->is_bool() && v->as_bool();
  };
  auto text_ = [&](const char* k) -> std::string {
    const auto* v = o.if_contains(k);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  belegVorgabe v;
  v.Ausgang = flag("ausgang");
  v.Eingang = flag("eingang");
  v.Grundlage = text_("grundlage");
  v.EingangNach = text_("eingang_nach");
  v.PDF = flag("pdf");
  v.XML = flag("xml");
  v.Liste = flag("liste");
  v.OrdnerMuster = text_("ordner_muster");
  v.DateiMuster = text_("datei_muster");
  v.Zeitraum = text_("zeitraum");
  // The same fallbacks as the defaults in handleBelegexport, so an entry without these keys opens
  // the form as a fresh one would.
  if (v.Grundlage.empty()) v.Grundlage = "auto";
  if (v.EingangNach.empty()) v.EingangNach = "invoice";
  try {
    belegMusterPruefen(v.OrdnerMuster, v.DateiMuster);
  } catch (const Error&) {
    // stored patterns that are no longer valid fall back to the defaults the form then shows
    v.OrdnerMuster = kOrdnerVorgabe;
    // Both patterns are replaced even if just one was refused, since the check covers them as a
    // pair and does not say which one failed.
    v.DateiMuster = kDateiVorgabe;
  }
  return {v, true};
}

// Stores what the form holds, not what the export makes of it. Callers run it after Ermitteln has
// succeeded, so a selection that fails is not remembered.
void belegVorgabeSpeichern(Server& s, int64_t betriebID, httpd::Request& r) {
  belegVorgabe v;
  v.Ausgang = belegFeld(r, "ausgang");
  v.Eingang = belegFeld(r, "eingang");
  v.PDF = belegFeld(r, "pdf");
  v.XML = belegFeld(r, "xml");
  v.Liste = belegFeld(r, "liste");
  v.Grundlage = r.formValue("grundlage");
  v.EingangNach = r.formValue("eingang_nach");
  v.OrdnerMuster = trim(r.formValue("ordner_muster"));
  v.DateiMuster = trim(r.formValue("datei_muster"));
  // Stored in its normalised form, so a value written here is one of the three kinds and never
  // empty.
  v.Zeitraum = belegZeitraumArt(r.formValue("zeitraum"));
  try {
    belegMusterPruefen(v.OrdnerMuster, v.DateiMuster);
  } catch (const Error&) {
    return;  // a refused pattern is never remembered; the page shows the message
  }
  try {
    // One setting per business, keyed by its id. belegVorgabeLaden builds the same key, so the two
    // must change together.
    settings::SetWithCategory(s.DB, "belegexport_vorgabe_" + std::to_string(betriebID), belegVorgabeJSON(v),
                              "belegexport");
  } catch (const std::exception& e) {
    // Losing the remembered choices costs the user a few clicks next time;
    // the export itself goes on.
    log::line(log::kWarnung, std::string("Belegübergabe: Auswahl nicht gespeichert: ") + e.what());
  }
}

// Serves both the plain page and the preview. The values for the form are laid down in layers,
// each overwriting the last: fixed defaults, then the remembered choices of the business, then
// what was typed for a preview. Keep that order, or older values would replace newer ones.
void handleBelegexport(Server& s, httpd::Request& r, httpd::Response& w) {
  if (r.method == "POST" && !formularPruefen(s, w, r)) return;
  datevAuswahl a;
  if (!datevBetriebeLaden(s, r, w, a)) return;
  // Taken once, so that the default month and the default week come from the same moment even if
  // midnight passes during the request.
  const auto jetzt = uhr::jetzt();
  const std::string vm = vormonat(jetzt);
  const auto [vmVon, vmBis] = belegexport::MonatsGrenzen(vm, vm);
  const std::string woche = belegexport::WocheVon(jetzt - std::chrono::hours(24 * 7));
  const auth::User* u = userFromContext(r);

  PageData d;
  d["Betriebe"] = tmpl::toValue(a.Betriebe);
  d["Betrieb"] = tmpl::toValue(a.Betrieb);
  d["Von"] = vm;
  d["Bis"] = vm;
  d["VonWoche"] = woche;
  d["BisWoche"] = woche;
  d["VonTag"] = vmVon;
  d["BisTag"] = vmBis;
  d["Zeitraum"] = std::string("monat");
  d["Ausgang"] = true;
  d["Eingang"] = true;
  d["PDF"] = true;
  d["XML"] = true;
  d["Liste"] = true;
  d["Grundlage"] = std::string("auto");
  d["EingangNach"] = std::string("invoice");
  d["OrdnerMuster"] = std::string(kOrdnerVorgabe);
  d["DateiMuster"] = std::string(kDateiVorgabe);
  d["Besteuerung"] = finance::VersteuerungAm(s.DB, a.Betrieb ? a.Betrieb->ID : 0, uhr::heuteISO());
  d["DarfVerwalten"] = auth::Can(u, "settings");
  d["ZeitplanerAktiv"] = settings::Get(s.DB, "scheduler_enabled", "0") == "1";
  // Stays false if the mail settings cannot be loaded. The page is still shown and the cause goes
  // to the log.
  bool mailAktiv = false;
  try {
    mailAktiv = mail::LoadConfig(s.DB).Enabled;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Belegübergabe: E-Mail-Einstellungen: ") + e.what());
  }
  d["MailAktiv"] = mailAktiv;
  d["VorgabeGespeichert"] = false;
  std::string ordner = kOrdnerVorgabe, datei = kDateiVorgabe;
  if (a.Betrieb) {
    auto [v, gefunden] = belegVorgabeLaden(s, a.Betrieb->ID);
    if (gefunden) {
      d["Ausgang"] = v.Ausgang;
      d["Eingang"] = v.Eingang;
      d["Grundlage"] = v.Grundlage;
      d["EingangNach"] = v.EingangNach;
      d["PDF"] = v.PDF;
      d["XML"] = v.XML;
      d["Liste"] = v.Liste;
      d["OrdnerMuster"] = v.OrdnerMuster;
      d["DateiMuster"] = v.DateiMuster;
      ordner = v.OrdnerMuster;
      datei = v.DateiMuster;
      // Entries without a stored kind of period come back as "" and become "monat" here.
      d["Zeitraum"] = belegZeitraumArt(v.Zeitraum);
      d["VorgabeGespeichert"] = true;
    }
  }

  tmpl::List zeilen;
  if (!a.Betriebe.empty()) {
    std::vector<int64_t> ids;
    // Maps id to name so that each profile row finds its business without another query.
    std::map<int64_t, std::string> namen;
    for (const auto& b : a.Betriebe) {
      ids.push_back(b.ID);
      namen[b.ID] = b.Name;
    }
    try {
      for (auto& p : belegexport::ProfileListe(s.DB, ids)) {
        belegProfilZeile z;
        // Assigns only the base part of the row from the profile; the three added fields are set
        // one by one below.
        static_cast<belegexport::Profil&>(z) = p;
        z.BetriebName = namen[p.BetriebID];
        z.ZielartText = belegZielartText(p.Zielart);
        z.Anzahl = belegexport::ProtokollAnzahl(s.DB, p.ID);
        zeilen.push_back(tmpl::toValue(z));
      }
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Belegübergabe-Profile: ") + e.what());
      // Rows collected before the failure are dropped, so the page shows no profiles rather than a
      // partial list that looks complete.
      zeilen.clear();
    }
  }
  d["Profile"] = std::move(zeilen);

  // Only a posted form is checked. On a refusal the preview branch is skipped, so nothing is
  // selected or remembered.
  const std::string eingabeFehler = r.method == "POST" ? belegEingabeFehler(s, r) : std::string();
  if (!eingabeFehler.empty()) {
    // the page again with the message; the form keeps what was typed
    d["Fehler"] = eingabeFehler;
  } else if (r.formValue("vorschau") == "1" && a.Betrieb) {
    belegexport::Auswahl sel = belegAuswahlAusFormular(r, a.Betrieb->ID);
    d["Zeitraum"] = sel.Zeitraum;
    if (sel.Zeitraum == "frei") {
      d["VonTag"] = sel.VonTag;
      d["BisTag"] = sel.BisTag;
    } else if (sel.Zeitraum == "woche") {
      // The week fields get the typed text back, because sel holds only the days worked out from
      // it.
      d["VonWoche"] = trim(r.formValue("von_woche"));
      d["BisWoche"] = trim(r.formValue("bis_woche"));
    } else {
      d["Von"] = sel.Von;
      d["Bis"] = sel.Bis;
    }
    d["Ausgang"] = sel.Ausgang;
    d["Eingang"] = sel.Eingang;
    d["Grundlage"] = sel.Grundlage;
    d["EingangNach"] = sel.EingangNach;
    d["PDF"] = belegFeld(r, "pdf");
    d["XML"] = belegFeld(r, "xml");
    d["Liste"] = belegFeld(r, "liste");
    // A blank pattern field keeps what ordner and datei already hold: the remembered pattern or
    // the default.
    if (const std::string o = trim(r.formValue("ordner_muster")); !o.empty()) ordner = o;
    if (const std::string f = trim(r.formValue("datei_muster")); !f.empty()) datei = f;
    d["OrdnerMuster"] = ordner;
    d["DateiMuster"] = datei;
    try {
      // Comes before saving on purpose: if it throws, the outer catch shows the message and the
      // remembered choices stay as they were.
      belegexport::Bestand bestand = belegexport::Ermitteln(s.DB, sel);
      belegVorgabeSpeichern(s, a.Betrieb->ID, r);
      try {
        // Has its own try so that the message of a refused pattern reaches the page. The save just
        // before checks the patterns itself and has then stored nothing.
        belegexport::MusterPruefen(ordner, datei);
      } catch (const Error& e) {
        d["Fehler"] = std::string(e.what());
      }
      const belegexport::Muster muster{ordner, datei, belegBetriebLabel(*a.Betrieb)};
      tmpl::List vorschau;
      for (const auto& b : bestand.Belege) {
        belegVorschauZeile z;
        static_cast<belegexport::Beleg&>(z) = b;
        const std::string o = muster.OrdnerFuer(b.Periode, b.Art);
        const std::string f = muster.DateiFuer(b);
        // An empty folder would otherwise leave a leading slash. With folder "2025/02" and file
        // "a.pdf" the path is "2025/02/a.pdf"; without a folder it is just "a.pdf".
        z.Pfad = o.empty() ? f : o + "/" + f;
        z.PeriodeText = belegexport::PeriodeText(b.Periode);
        vorschau.push_back(tmpl::toValue(z));
      }
      d["Vorschau"] = std::move(vorschau);
      d["VorschauZeitraum"] = sel.ZeitraumText();
      d["VorschauGrundlage"] = bestand.Grundlage;
      d["Hinweise"] = tmpl::toValue(bestand.Hinweise);
    } catch (const std::exception& e) {
      d["Fehler"] = anzeigeText(e);
    }
  }
  render(s, w, r, "finance_belegexport", std::move(d));
}

// Every check that can refuse comes before the archive is built, and each refusal is a redirect
// with a message. That works because nothing of the ZIP has been sent by then; only zipAusliefern
// at the end writes the file to the answer.
void handleBelegexportZIP(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  datevAuswahl a;
  if (!datevBetriebeLaden(s, r, w, a)) return;
  if (!a.Betrieb) {
    flash::Set(w, r, "error", "Bitte einen Betrieb wählen.");
    return httpd::redirect(w, r, "/finance/belegexport", 303);
  }
  const betriebe::Betrieb& b = *a.Betrieb;
  const std::string zurueck = "/finance/belegexport?betrieb=" + std::to_string(b.ID);
  // Status 303 makes the browser fetch the page with GET, so reloading it does not post the export
  // again. The address carries the business id, so the page opens on the same business.
  auto melden = [&](const char* art, const std::string& text) {
    flash::Set(w, r, art, text);
    httpd::redirect(w, r, zurueck, 303);
  };
  if (const std::string m = belegEingabeFehler(s, r); !m.empty()) return melden("error", m);
  belegexport::Auswahl sel = belegAuswahlAusFormular(r, b.ID);
  const belegexport::Muster muster{r.formValue("ordner_muster"), r.formValue("datei_muster"), belegBetriebLabel(b)};
  try {
    belegMusterPruefen(muster.Ordner, muster.Datei);
  } catch (const Error& e) {
    return melden("error", e.what());
  }
  belegexport::Bestand bestand;
  try {
    bestand = belegexport::Ermitteln(s.DB, sel);
  } catch (const std::exception& e) {
    return melden("error", "Export fehlgeschlagen: " + anzeigeText(e));
  }
  // Returns before the choices are saved and before a work folder is created, so an empty period
  // leaves no trace.
  if (bestand.Belege.empty()) return melden("info", "Im gewählten Zeitraum gibt es keine Belege.");
  belegVorgabeSpeichern(s, b.ID, r);

  belegexport::Lauf lauf;
  lauf.DB = s.DB;
  // The two functions capture the server by reference and fetch a document's PDF or XRechnung by
  // its id. lauf lives only within this request, so the reference stays valid.
  lauf.Quellen = belegexport::Quellen{s.UploadsDir, [&s](int64_t id) { return ensureDocumentPDF(s, id); },
                                      [&s](int64_t id) { return ensureDocumentXRechnung(s, id); }};
  lauf.Muster = muster;
  lauf.PDF = belegFeld(r, "pdf");
  lauf.XML = belegFeld(r, "xml");
  lauf.Liste = belegFeld(r, "liste");
  // With neither format ticked the archive would hold no receipt files, so PDF is switched on,
  // even if the list was chosen. The form was remembered above, so the stored choices keep both
  // formats off.
  if (!lauf.PDF && !lauf.XML) lauf.PDF = true;

  // The archive is sent from a file of a fresh private folder, removed with
  // it once the answer is sent.
  std::unique_ptr<steuerberater::Arbeitsordner> ordner;
  // Path and folder are declared outside the try because both must last until zipAusliefern has
  // read the file. Inside it, the folder would be gone at the closing brace.
  std::string pfad;
  try {
    ordner = std::make_unique<steuerberater::Arbeitsordner>("");
    pfad = ordner->datei("Belege.zip");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Belegexport: Arbeitsordner: ") + e.what());
    return melden("error", "Export fehlgeschlagen: temporärer Ordner nicht anlegbar");
  }
  belegexport::Bericht ber;
  try {
    ber = lauf.ZIP(pfad, bestand);
  } catch (const std::exception& e) {
    return melden("error", "Export fehlgeschlagen: " + anzeigeText(e));
  }
  const auth::User* u = userFromContext(r);
  // Records the basis that Ermitteln settled on, not the typed one, and the counts the run
  // reported rather than those of the selection.
  const boost::json::value neu = boost::json::object{{"zeitraum", sel.ZeitraumText()},
                                                     {"grundlage", bestand.Grundlage},
                                                     {"belege", ber.Belege},
                                                     {"dateien", ber.Dateien}};
  // A returned text means the entry could not be written. That is only logged here and the ZIP
  // still goes out, unlike the DATEV export, which refuses delivery in that case. Without a user
  // the entry carries id 0 and an empty name.
  if (auto f = audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "beleg_export", "betrieb",
                                std::to_string(b.ID), &r, nullptr, &neu))
    log::line(log::kWarnung, "Belegexport: Protokolleintrag: " + *f);
  std::string name = belegBetriebLabel(b);
  // Spaces become underscores in the download name: "Haus Nord" gives "Belege_Haus_Nord_" followed
  // by the period and ".zip".
  std::replace(name.begin(), name.end(), ' ', '_');
  try {
    zipAusliefern(w, r, pfad, "Belege_" + name + "_" + sel.ZeitraumDatei() + ".zip");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Belegexport ausliefern: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
  }
}

}  // namespace kh::web
