// The working page of one bill of quantities: the tree with prices,
// products, bidder entries and measured quantities, the documents made from
// it, and its forms (prices, proposals, assignment, "nicht anbieten", offer).
#include <boost/describe/class.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "betriebe/artikel/variantenauswahl.h"
#include "betriebe/gaeb/gaeb_abfragen.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "gaeb/lesen.h"
#include "httpd/helpers.h"
#include "projects/projects.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/gaeb/gaeb_seiten.h"
#include "web/gaeb/intern.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// One row of the item table, read by the template by field name (no map
// per row: a bill may have tens of thousands of them).
struct gaebBieterFeld {
  std::string Marke, Text, Label;
};
BOOST_DESCRIBE_STRUCT(gaebBieterFeld, (), (Marke, Text, Label))

// A sub-description under its lead item.
struct gaebUnterZeile {
  std::string Nr, Kurztext, Langtext, MengeText, Einheit;
};
BOOST_DESCRIBE_STRUCT(gaebUnterZeile, (), (Nr, Kurztext, Langtext, MengeText, Einheit))

struct gaebZeile {
  int64_t ID = 0;
  std::string Art, OZ, Kurztext, Langtext;
  double Menge = 0;
  bool MengeOffen = false;
  std::string Einheit;
  double EP = 0, GP = 0, Zuschlag = 0;
  std::vector<gaebBieterFeld> Bieter;
  bool NichtAngeboten = false, Summenwirksam = false;
  std::string ArtLabel, ArtikelLabel;
  int64_t Einrueckung = 0;
  double Aufmass = 0;
  int64_t AufmassID = 0;
  // Kind and figures as the row shows them, made here once instead of by
  // template calls in each of the rows.
  bool IstBereich = false, IstHinweis = false, IstZuschlag = false;
  bool IstZeile = false;  // none of these three: a row with the price fields, tested first
  std::string MengeText, EPText, GPText, ZuschlagText;
  std::vector<gaebUnterZeile> Unter;
  std::vector<tmpl::URL> Bilder;  // the long text's embedded images as data URLs
};
BOOST_DESCRIBE_STRUCT(gaebZeile, (),
                      (ID, Art, OZ, Kurztext, Langtext, Menge, MengeOffen, Einheit, EP, GP, Zuschlag, Bieter,
                       NichtAngeboten, Summenwirksam, ArtLabel, ArtikelLabel, Einrueckung, Aufmass, AufmassID,
                       IstBereich, IstHinweis, IstZuschlag, IstZeile, MengeText, EPText, GPText, ZuschlagText, Unter,
                       Bilder))

struct gaebArtikelOption {
  int64_t VariantID = 0;
  std::string SKU, Name;
  double Preis = 0;
};

std::vector<gaebArtikelOption> gaebArtikel(Server& s) {
  std::vector<gaebArtikelOption> out;
  try {
    for (const auto& v : betriebe::AktiveVariantenZurAuswahl(s.DB, 3000)) out.push_back({v.ID, v.SKU, v.Name, v.Preis});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("GAEB: Artikelliste unvollständig: ") + e.what());
  }
  return out;
}

// The SKU a product field names: the part before " – " (or the whole text),
// trimmed; empty for none.
std::string gaebArtikelSKU(const std::string& text) {
  std::string t = trim(text);
  if (const size_t p = t.find(" \u2013 "); p != std::string::npos) t = trim(t.substr(0, p));
  return t;
}

int64_t gaebArtikelAus(Server& s, const std::string& text) {
  const std::string t = gaebArtikelSKU(text);
  if (t.empty()) return 0;
  return betriebe::VarianteMitSKU(s.DB, t);
}

// The price fields of one position as the form carries them (first values).
struct gaebEingabe {
  const std::string *EP = nullptr, *Menge = nullptr, *Artikel = nullptr, *Zuschlag = nullptr;
  std::vector<std::pair<std::string_view, const std::string*>> Bieter;  // mark, text
};

// The id of a field name "<prefix><id>", or of "<prefix><id>_" when `rest`
// is given (which then gets what follows the "_"); 0 when the name is none.
int64_t feldID(std::string_view name, std::string_view prefix, std::string_view* rest = nullptr) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  size_t n = 0;
  while (n < name.size() && name[n] >= '0' && name[n] <= '9') ++n;
  // the id as it is written in decimal: no sign, no leading zero
  if (n == 0 || n > 18 || name[0] == '0') return 0;
  if (rest) {
    if (n == name.size() || name[n] != '_') return 0;
    *rest = name.substr(n + 1);
  } else if (n != name.size()) {
    return 0;
  }
  int64_t id = 0;
  for (size_t i = 0; i < n; ++i) id = id * 10 + (name[i] - '0');
  return id;
}

// The price fields of a request by position id, read in one pass over the
// form (not four look-ups by a built name for each of the bill's rows).
// `preisfeld` tells whether any ep_<id> came.
std::unordered_map<int64_t, gaebEingabe> gaebEingaben(const httpd::Request& r, bool& preisfeld) {
  static const std::string leer;
  std::unordered_map<int64_t, gaebEingabe> out;
  out.reserve(r.form.size());
  preisfeld = false;
  for (const auto& [name, werte] : r.form) {
    const std::string* wert = werte.empty() ? &leer : &werte.front();
    std::string_view marke;
    if (int64_t id = feldID(name, "ep_")) {
      out[id].EP = wert;
      preisfeld = true;
    } else if (int64_t id = feldID(name, "zuschlag_")) {
      out[id].Zuschlag = wert;
    } else if (int64_t id = feldID(name, "menge_")) {
      out[id].Menge = wert;
    } else if (int64_t id = feldID(name, "artikel_")) {
      out[id].Artikel = wert;
    } else if (int64_t id = feldID(name, "bieter_", &marke)) {
      out[id].Bieter.emplace_back(marke, wert);
    }
  }
  return out;
}

// The variant ids of the SKUs the product fields name, a few hundred in one
// statement; an SKU matched only by the database's collation (MariaDB
// compares without case) is looked up on its own, as one field would be.
std::unordered_map<std::string, int64_t> gaebArtikelIDs(Server& s,
                                                         const std::unordered_map<int64_t, gaebEingabe>& eingaben) {
  std::unordered_map<std::string, int64_t> out;
  std::vector<std::string> offen;
  for (const auto& [id, e] : eingaben) {
    if (!e.Artikel) continue;
    std::string sku = gaebArtikelSKU(*e.Artikel);
    if (!sku.empty() && out.emplace(sku, 0).second) offen.push_back(std::move(sku));
  }
  constexpr size_t kStapel = 500;
  for (size_t von = 0; von < offen.size(); von += kStapel) {
    const size_t bis = std::min(offen.size(), von + kStapel);
    bool fremd = false;  // a row whose SKU is none of the texts as typed
    for (const auto& [sku, id] :
         betriebe::VariantenMitSKUs(s.DB, std::vector<std::string>(offen.begin() + von, offen.begin() + bis))) {
      auto it = out.find(sku);
      if (it == out.end()) fremd = true;
      else if (it->second == 0) it->second = id;
    }
    if (!fremd) continue;
    for (size_t i = von; i < bis; ++i)
      if (out[offen[i]] == 0) out[offen[i]] = gaebArtikelAus(s, offen[i]);
  }
  return out;
}

// The values the form gives for one stored position: what the form lacks
// stays as stored.
betriebe::GaebPreis gaebPreisAus(const betriebe::GaebPosition& p, const gaebEingabe* e,
                                 const std::unordered_map<std::string, int64_t>& artikel) {
  betriebe::GaebPreis g;
  g.EP = p.EP;
  g.Menge = p.Menge;
  g.VariantID = p.VariantID.value_or(0);
  if (!e) return g;
  if (p.Art == "zuschlag") {
    // A markup item takes only its rate; a rate that is no number stops
    // the save with a message naming the field.
    // An empty field leaves the markup as it is.
    if (e->Zuschlag && !trim(*e->Zuschlag).empty())
      g.Zuschlag = fmtde::formProzent(*e->Zuschlag, "Zuschlag " + p.OZ);
    return g;
  }
  // Prices and quantities as the booking form reads numbers: one that is
  // none, or beyond what may be entered, stops the save naming its position.
  const std::string wo = !trim(p.OZ).empty() ? trim(p.OZ) : "Position " + std::to_string(p.ID);
  if (e->EP) g.EP = schema::FormBetrag(*e->EP, "gaeb_lv_items", "unit_price", "EP " + wo);
  if (p.MengeOffen && e->Menge) g.Menge = fmtde::formMenge(*e->Menge, "Menge " + wo);
  if (e->Artikel) {
    auto it = artikel.find(gaebArtikelSKU(*e->Artikel));
    g.VariantID = it == artikel.end() ? 0 : it->second;
  }
  for (const auto& b : p.Bieter) {
    for (const auto& [marke, text] : e->Bieter) {
      if (marke == b.Marke) {
        g.Bieter[b.Marke] = *text;
        break;
      }
    }
  }
  return g;
}

// The price fields of a request with the products they name.
struct gaebFormular {
  bool preisfeld = false;  // any ep_<id> at all
  std::unordered_map<int64_t, gaebEingabe> eingaben;
  std::unordered_map<std::string, int64_t> artikel;
};

// The price form of a request: its fields by position and the products
// they name, without reading the bill (the save reads it once).
gaebFormular gaebPreiseAusFormular(Server& s, const httpd::Request& r) {
  gaebFormular f;
  f.eingaben = gaebEingaben(r, f.preisfeld);
  f.artikel = gaebArtikelIDs(s, f.eingaben);
  return f;
}

// Saves the fields of a price form; the stored state is read once, in the
// save's transaction. A request without any ep_<id> changes no position.
void gaebFormularSpeichern(Server& s, int64_t lvID, const gaebFormular& f) {
  betriebe::GaebRepository(s.DB).PreiseSpeichern(
      lvID, [&](const betriebe::GaebPosition& p) -> std::optional<betriebe::GaebPreis> {
        if (!f.preisfeld) return std::nullopt;
        auto it = f.eingaben.find(p.ID);
        return gaebPreisAus(p, it == f.eingaben.end() ? nullptr : &it->second, f.artikel);
      });
}

// The typed prices saved with another action; nothing when the request
// carries no price form.
void gaebEingabenSichern(Server& s, httpd::Request& r, int64_t lvID) {
  const gaebFormular f = gaebPreiseAusFormular(s, r);
  if (f.preisfeld) gaebFormularSpeichern(s, lvID, f);
}

std::string kundeLabel(Server& s, const betriebe::GaebLV& lv) {
  if (!lv.CustomerID) return "";
  try {
    const betriebe::Customer c = s.Customers->GetOhneZaehler(*lv.CustomerID, betriebe::BetriebFreigabe::Alle());
    std::string name = trim(c.CompanyName.value_or(""));
    if (name.empty()) name = trim(c.FirstName.value_or("") + " " + c.LastName.value_or(""));
    return c.CustomerNumber + " " + name;
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "GAEB: Kunde " + std::to_string(*lv.CustomerID) + ": " + e.what());
    return "";
  }
}

}  // namespace

std::string fmtDatum(const db::Value& v) {
  // Both engines deliver dates as text (MariaDB's text protocol, SQLite's
  // stored text); bytes are taken as they are, a number is no date.
  if (const auto* t = std::get_if<std::string>(&v.storage())) return t->substr(0, 10);
  if (const auto* b = std::get_if<db::Blob>(&v.storage())) return std::string(b->begin(), b->end());
  return "";
}

void handleGaebAnsicht(Server& s, httpd::Request& r, httpd::Response& w) {
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  auto& [lv, b] = *geladen;
  // Each item goes straight into the row the template reads: no list of
  // the stored records beside the rows.
  int64_t bieterOffen = 0;
  std::vector<gaebZeile> zeilen;
  try {
    betriebe::GaebZahlen zahlen;
    const betriebe::GaebRepository gaeb(s.DB);
    zeilen.reserve(gaeb.Anzahl(lv.ID));
    gaeb.PositionenJe(lv.ID, [&](betriebe::GaebPosition& p) {
      zahlen.zaehlen(p);
      gaebZeile& z = zeilen.emplace_back();
      for (auto& e : p.Bieter) {
        if (trim(e.Text).empty()) ++bieterOffen;
        std::string label = e.Frage.empty() ? "Angabe " + e.Marke : e.Frage;
        z.Bieter.push_back({std::move(e.Marke), std::move(e.Text), std::move(label)});
      }
      z.ID = p.ID;
      z.Summenwirksam = p.Summenwirksam();
      z.ArtLabel = p.ArtLabel();
      z.IstBereich = p.Art == "bereich";
      z.IstHinweis = p.Art == "hinweis";
      z.IstZuschlag = p.Art == "zuschlag";
      z.IstZeile = !z.IstBereich && !z.IstHinweis && !z.IstZuschlag;
      if (z.IstZeile) {
        z.MengeText = !p.MengeOffen ? fmtde::Qty(p.Menge) : p.Menge != 0 ? fmtde::InputNumDE(p.Menge, 3) : "";
        if (p.EP != 0) z.EPText = fmtde::InputNumDE(p.EP, 2);
        z.GPText = fmtde::Money(p.GP);
        if (!p.TextXML.empty()) {
          try {
            // Only base64 of the three image types becomes a data URL.
            for (const gaeb::Bild& bild : gaeb::BilderAus(p.TextXML))
              z.Bilder.push_back(tmpl::URL{"data:" + bild.Typ + ";base64," + bild.Base64});
          } catch (const std::exception& e) {
            log::line(log::kHinweis, "GAEB: Grafiken der Position " + p.OZ + " nicht lesbar: " + e.what());
          }
        }
        for (const gaeb::Unterbeschreibung& u : p.Unter)
          z.Unter.push_back({u.Nr, u.Kurztext, u.Langtext, u.HatMenge ? fmtde::Qty(u.Menge) : "",
                             u.Einheit.empty() ? p.Einheit : u.Einheit});
      } else if (z.IstZuschlag) {
        if (p.Zuschlag != 0) z.ZuschlagText = fmtde::InputNumDE(p.Zuschlag, 2);
        z.GPText = fmtde::Money(p.GP);
      }
      z.Art = std::move(p.Art);
      z.OZ = std::move(p.OZ);
      z.Kurztext = std::move(p.Kurztext);
      z.Langtext = std::move(p.Langtext);
      z.Menge = p.Menge;
      z.MengeOffen = p.MengeOffen;
      z.Einheit = std::move(p.Einheit);
      z.EP = p.EP;
      z.GP = p.GP;
      z.Zuschlag = p.Zuschlag;
      z.NichtAngeboten = p.NichtAngeboten;
      z.ArtikelLabel = std::move(p.ArtikelLabel);
      z.Einrueckung = int64_t(p.Tiefe) * 16;
    });
    zahlen.in(lv);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "[FEHLER] GAEB-Positionen " + std::to_string(lv.ID) + ": " + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  if (lv.ProjectID) {
    try {
      std::unordered_map<int64_t, gaebZeile*> nachID;
      nachID.reserve(zeilen.size());
      for (auto& z : zeilen) nachID[z.ID] = &z;
      for (const auto& a : projects::Repository(s.DB).Aufmasse(*lv.ProjectID)) {
        if (!a.GaebItemID) continue;
        auto it = nachID.find(*a.GaebItemID);
        if (it == nachID.end()) continue;
        it->second->Aufmass += a.Menge;
        if (it->second->AufmassID == 0) it->second->AufmassID = a.ID;
      }
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "GAEB: Aufmaße zum LV " + std::to_string(lv.ID) + ": " + e.what());
    }
  }
  tmpl::List belege;
  try {
    for (const auto& beleg : betriebe::GaebBelegeDesLV(s.DB, lv.ID, b.ID, 50)) {
      const std::string& typ = beleg.Typ;
      const std::string datum = fmtDatum(beleg.Datum);
      belege.push_back(tmpl::Map{{"ID", beleg.ID},
                                 {"Typ", typ},
                                 {"TypLabel", typ == "offer" ? "Angebot" : typ == "invoice" ? "Rechnung" : typ},
                                 {"Nummer", beleg.Nummer},
                                 {"Datum", datum},
                                 {"Brutto", beleg.Brutto},
                                 {"Status", beleg.Status},
                                 {"Pfad", typ == "offer" ? "offers" : "invoices"}});
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "GAEB: Belege zum LV " + std::to_string(lv.ID) + " unvollständig: " + e.what());
  }
  tmpl::List artikel;
  for (const auto& a : gaebArtikel(s))
    artikel.push_back(tmpl::Map{{"Text", a.SKU + " \u2013 " + a.Name}, {"Preis", a.Preis}});
  const auth::User* u = userFromContext(r);
  const std::string version = b.GaebVersion == "3.2" ? "3.2" : "3.3";
  PageData data{
      {"Betrieb", tmpl::Map{{"ID", b.ID}, {"Name", b.Name}}},
      {"LV", tmpl::Map{{"ID", lv.ID},
                       {"Name", lv.Name},
                       {"Phase", lv.Phase},
                       {"PhaseName", lv.PhaseName()},
                       {"Version", lv.Version},
                       {"FileName", lv.FileName},
                       {"FilePath", lv.FilePath},
                       {"Owner", tmpl::Map{{"Name1", lv.OwnerAddress.Name1},
                                           {"Strasse", lv.OwnerAddress.Strasse},
                                           {"PLZ", lv.OwnerAddress.PLZ},
                                           {"Ort", lv.OwnerAddress.Ort},
                                           {"Email", lv.OwnerAddress.Email}}},
                       {"CustomerID", lv.CustomerID.value_or(0)},
                       {"ProjectID", lv.ProjectID.value_or(0)},
                       {"ProjektLabel", trim(lv.ProjektNummer + " " + lv.ProjektName)},
                       {"ProjectLabel", lv.ProjectLabel},
                       {"LVLabel", lv.LVLabel},
                       {"LVName", lv.LVName},
                       {"AwardNo", lv.AwardNo},
                       {"ContractNo", lv.ContractNo},
                       {"SiteName", lv.SiteName},
                       {"Programm", lv.Programm},
                       {"Notes", lv.Notes},
                       {"Positionen", lv.Positionen},
                       {"Bepreist", lv.Bepreist},
                       {"NichtAngeboten", lv.NichtAngeboten},
                       {"Summe", lv.Summe}}},
      {"Positionen", tmpl::refValue(zeilen)},
      {"Belege", std::move(belege)},
      {"Kunden", gaebKundenListe(s)},
      {"KundeLabel", kundeLabel(s, lv)},
      {"Projekte", gaebProjekte(s, b)},
      {"Version", version},
      {"BieterOffen", bieterOffen},
      {"Artikel", std::move(artikel)},
      {"KannAngebote", u && auth::Can(u, "betriebe.offers")},
      // about a kilobyte of form fields per row
      {"Seitenumfang", int64_t(zeilen.size()) * 1100 + (int64_t(256) << 10)}};
  render(s, w, r, "betriebe_gaeb_view", std::move(data));
}

void handleGaebPreise(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& lv = geladen->first;
  gaebFormular f;
  try {
    f = gaebPreiseAusFormular(s, r);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "[FEHLER] GAEB-Preisformular " + std::to_string(lv.ID) + ": " + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  try {
    gaebFormularSpeichern(s, lv.ID, f);
    protokollieren(s, r, "gaeb_prices", "gaeb_lv", std::to_string(lv.ID));
    flash::Set(w, r, "success", "Preise und Angaben gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Preise nicht gespeichert: ") + e.what());
  }
  httpd::redirect(w, r, gaebZiel(lv.ID), 303);
}

void handleGaebVorschlagen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& lv = geladen->first;
  try {
    const int n = betriebe::GaebRepository(s.DB).PreiseVorschlagen(lv);
    if (n > 0)
      flash::Set(w, r, "success",
                 std::to_string(n) + " Preis(e) vorgeschlagen - bitte prüfen und bei Bedarf anpassen.");
    else
      flash::Set(w, r, "info",
                 "Keine Vorschläge gefunden: Für die offenen Positionen gibt es weder einen zugeordneten Artikel noch "
                 "eine gleichnamige Position mit Preis in einem früheren Leistungsverzeichnis.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Preisvorschlag fehlgeschlagen: ") + e.what());
  }
  httpd::redirect(w, r, gaebZiel(lv.ID), 303);
}

void handleGaebZuordnen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& [lv, b] = *geladen;
  const int64_t kunde = gaebKundeAus(s, ersterWert(r.form, "kunde"));
  int64_t projekt = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "project_id")));
  if (projekt > 0) {
    try {
      const projects::Project p = projects::Repository(s.DB).Get(projekt);
      if (p.BetriebID && *p.BetriebID != b.ID) projekt = 0;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Projekt " + std::to_string(projekt) + " des Leistungsverzeichnisses nicht lesbar: " + e.what());
      projekt = 0;
    }
  }
  if (auto m = laengenFehler(r.form, "betriebe_gaeb_view"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, gaebZiel(lv.ID), 303);
  }
  try {
    betriebe::GaebRepository(s.DB).Zuordnen(lv.ID, ersterWert(r.form, "name"), kunde, projekt,
                                            ersterWert(r.form, "notes"));
    protokollieren(s, r, "update", "gaeb_lv", std::to_string(lv.ID));
    flash::Set(w, r, "success", "Angaben gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", e.what());
  }
  httpd::redirect(w, r, gaebZiel(lv.ID), 303);
}

void handleGaebPositionen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& lv = geladen->first;
  const std::string ziel = gaebZiel(lv.ID);
  try {
    gaebEingabenSichern(s, r, lv.ID);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Preise nicht gespeichert: ") + e.what());
    return httpd::redirect(w, r, ziel, 303);
  }
  bool aus = ersterWert(r.form, "aktion") == "aus";
  const int64_t zeile = formGanzzahl(ersterWert(r.form, "umschalten"));
  std::vector<int64_t> ids;
  const betriebe::GaebRepository repo(s.DB);
  if (zeile < 1) {
    ids = formIDs(r, "position_ids");
    if (ids.empty()) {
      flash::Set(w, r, "warning", "Bitte zuerst Positionen auswählen.");
      return httpd::redirect(w, r, ziel, 303);
    }
  } else {
    ids = {zeile};
    try {
      if (auto nicht = betriebe::GaebNichtAngeboten(s.DB, lv.ID, zeile)) aus = !*nicht;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "GAEB: Stand der Position " + std::to_string(zeile) + ": " + e.what());
    }
  }
  try {
    const int64_t n = repo.NichtAnbieten(lv.ID, ids, aus);
    protokollieren(s, r, "gaeb_not_offered", "gaeb_lv", std::to_string(lv.ID));
    if (n == 0)
      flash::Set(w, r, "info", "Keine Änderung – die Positionen hatten diesen Stand bereits.");
    else if (aus)
      flash::Set(w, r, "success",
                 std::to_string(n) +
                     " Position(en) auf „nicht anbieten“ gesetzt – sie gehen nicht ins Angebot und stehen in der "
                     "Angebotsabgabe ohne Preis.");
    else
      flash::Set(w, r, "success", std::to_string(n) + " Position(en) werden wieder angeboten.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Positionen nicht geändert: ") + e.what());
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleGaebAngebot(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& [lv, b] = *geladen;
  const auth::User* u = userFromContext(r);
  if (!u || !auth::Can(u, "betriebe.offers")) return httpd::httpError(w, "Keine Berechtigung für Angebote.", 403);
  const std::string ziel = gaebZiel(lv.ID);
  try {
    gaebEingabenSichern(s, r, lv.ID);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Preise nicht gespeichert: ") + e.what());
    return httpd::redirect(w, r, ziel, 303);
  }
  double satz = 19;
  if (lv.ProjectID) {
    try {
      const projects::Project p = projects::Repository(s.DB).Get(*lv.ProjectID);
      if (p.DefaultTaxRate > 0) satz = p.DefaultTaxRate;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "GAEB: Projekt des LV " + std::to_string(lv.ID) + ": " + e.what());
    }
  }
  const auto auswahl = formIDs(r, "position_ids");
  const bool mitBedarf = ersterWert(r.form, "mit_bedarf") == "1";
  const bool mitAlternativ = ersterWert(r.form, "mit_alternativ") == "1";
  int64_t angebot = 0;
  try {
    // The bill as it is now, with the prices just saved.
    const betriebe::GaebRepository repo(s.DB);
    angebot = repo.AngebotAusLV(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), b, repo.Get(lv.ID), auswahl,
                                mitBedarf, mitAlternativ, 0, satz, u->ID);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Angebot nicht erstellt: ") + e.what());
    return httpd::redirect(w, r, ziel, 303);
  }
  protokollieren(s, r, "create", "offer", std::to_string(angebot));
  flash::Set(w, r, "success",
             "Angebotsentwurf aus dem Leistungsverzeichnis erstellt. Nach dem Prüfen finalisieren; die "
             "Angebotsabgabe (GAEB X84) gibt es oben über „GAEB“.");
  httpd::redirect(w, r, "/betriebe/offers/" + std::to_string(angebot), 303);
}

}  // namespace kh::web
