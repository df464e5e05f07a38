// The subscription export through the browser. The form sends its fields as
// query parameters; the preview counts rows without writing a workbook.
#include "web/abonnements/export_seiten.h"

#include <boost/json.hpp>
#include <algorithm>
#include <charconv>
#include <exception>

#include "anschrift/zeichen.h"
#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/stamm/abo_perioden.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "subscriptions/export.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

namespace sub = subscriptions;

std::vector<std::string> texte(const httpd::Values& q, const char* name) {
  std::vector<std::string> out;
  if (auto it = q.find(name); it != q.end())
    for (const auto& v : it->second)
      if (std::string t = trim(v); !t.empty()) out.push_back(std::move(t));
  return out;
}

// Reads ids and drops what is no whole number from 0 up: "12" and "+12" give 12, while "x", "12x",
// "-3" and a number beyond int64_t vanish. If nothing remains, the list is empty, as if the field
// had not been sent.
std::vector<int64_t> zahlen(const httpd::Values& q, const char* name) {
  std::vector<int64_t> out;
  for (const auto& t : texte(q, name)) {
    // from_chars takes no leading plus, so it is stepped over here. Reading t[0] relies on texte
    // having dropped empty texts.
    const char* a = t.data() + (t[0] == '+' ? 1 : 0);
    int64_t v = 0;
    auto [ende, fehler] = std::from_chars(a, t.data() + t.size(), v);
    // The end pointer must reach the end of the text; without that test "12x" would pass as 12.
    if (fehler == std::errc() && ende == t.data() + t.size() && v >= 0) out.push_back(v);
  }
  return out;
}

std::string text(const httpd::Values& q, const char* name) { return ersterWert(q, name); }
// A value that istDatum refuses becomes empty text, the same as a field left blank, so the caller
// can't tell the two apart.
std::string datum(const httpd::Values& q, const char* name) {
  const std::string t = trim(ersterWert(q, name));
  return betriebe::istDatum(t) ? t : "";
}
// A browser sends "on" for a ticked checkbox without a value and nothing for an unticked one.
// Other texts, "true" included, count as off.
bool schalter(const httpd::Values& q, const char* name) {
  const std::string t = ersterWert(q, name);
  return t == "1" || t == "on";
}

// The business comes from the caller and not from the query, so a parameter can't move the export
// to another business. The choice fields read with text are passed on as sent, without a check
// here.
sub::ExportOptionen exportOptionenAusAnfrage(const httpd::Values& q, int64_t betrieb) {
  sub::ExportOptionen o;
  o.BetriebID = betrieb;
  o.Blaetter = texte(q, "blatt");
  o.Spalten = texte(q, "spalten");
  o.Status = texte(q, "status");
  o.Produkte = zahlen(q, "produkt");
  o.Kategorien = zahlen(q, "kategorie");
  o.Kunden = zahlen(q, "kunde");
  o.Zahlungsarten = texte(q, "zahlungsart");
  o.Trigger = texte(q, "trigger");
  o.Rhythmen = texte(q, "rhythmus");
  o.AutoRenew = text(q, "auto_renew");
  o.EigenerPreis = text(q, "eigener_preis");
  o.BeginnVon = datum(q, "beginn_von");
  o.BeginnBis = datum(q, "beginn_bis");
  o.BestelltVon = datum(q, "bestellt_von");
  o.BestelltBis = datum(q, "bestellt_bis");
  o.AbgerechnetVon = datum(q, "abgerechnet_von");
  o.AbgerechnetBis = datum(q, "abgerechnet_bis");
  o.EndeVon = datum(q, "ende_von");
  o.EndeBis = datum(q, "ende_bis");
  o.GekuendigtVon = datum(q, "gekuendigt_von");
  o.GekuendigtBis = datum(q, "gekuendigt_bis");
  o.NurOffeneZeitraeume = schalter(q, "nur_offene_zeitraeume");
  o.NurOffenePosten = schalter(q, "nur_offene_posten");
  o.NurFaellig = schalter(q, "nur_faellig");
  o.Suche = text(q, "q");
  o.Stichtag = datum(q, "stichtag");
  o.ProduktStatus = text(q, "produkt_status");
  o.Gruppierung = text(q, "gruppierung");
  o.Anschrift = text(q, "anschrift");
  o.BlattJeProdukt = schalter(q, "blatt_je_produkt");
  o.NurMitEmail = schalter(q, "nur_mit_email");
  o.VersandZeile = text(q, "versand_zeile");
  o.VersandSortierung = text(q, "versand_sortierung");
  o.VersandLaufend = schalter(q, "versand_laufend");
  o.VersandJeProdukt = schalter(q, "versand_je_produkt");
  o.LeistungVon = datum(q, "leistung_von");
  o.LeistungBis = datum(q, "leistung_bis");
  o.Belegstatus = texte(q, "belegstatus");
  o.VerlaufVon = datum(q, "verlauf_von");
  o.VerlaufBis = datum(q, "verlauf_bis");
  return o;
}

// One entry of a selection list before it goes to the template. Aktiv carries information for
// products; categories and customers are filled with false.
struct exportAuswahl {
  int64_t ID = 0;
  std::string Text;
  bool Aktiv = false;
};

// Compares the texts through anschrift::klein, so the stored texts keep their spelling. Entries
// that compare equal stay in the order in which they were read.
void sortiereAuswahl(std::vector<exportAuswahl>& l) {
  std::stable_sort(l.begin(), l.end(),
                   [](const exportAuswahl& a, const exportAuswahl& b) { return anschrift::klein(a.Text) < anschrift::klein(b.Text); });
}

tmpl::List alsListe(const std::vector<exportAuswahl>& l) {
  tmpl::List out;
  for (const auto& a : l) out.push_back(tmpl::Map{{"ID", a.ID}, {"Text", a.Text}, {"Aktiv", a.Aktiv}});
  return out;
}

tmpl::List exportSchluessel(std::initializer_list<std::pair<const char*, const char*>> l) {
  tmpl::List out;
  for (const auto& [k, t] : l) out.push_back(tmpl::Map{{"Key", k}, {"Text", t}});
  return out;
}

// On nullopt the 400 answer is already written, so the caller must return without writing again.
std::optional<betriebe::Betrieb> betriebOder400(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    return currentBetrieb(s, r);
  } catch (const std::exception&) {
    httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
    return std::nullopt;
  }
}

}  // namespace

void handleSubscriptionExportForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = betriebOder400(s, r, w);
  if (!b) return;
  // Runs before the lists are read and outside the try blocks below: an exception from it leaves
  // the handler, while a list that fails to load is only logged.
  sub::RefreshStatuses(s.DB, b->ID);
  std::vector<exportAuswahl> produkte, kategorien, kunden;
  // Each list has its own try, so a failure costs the page that one selection and the rest of the
  // form still appears.
  try {
    for (const auto& p : sub::ProductRepository(s.DB).List(b->ID))
      produkte.push_back({p.ID, trim(p.ArticleNumber + " " + p.Name), p.IsActive});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Export: Produkte laden: ") + e.what());
  }
  try {
    for (const auto& k : sub::ProductCategoryRepository(s.DB).List(b->ID)) kategorien.push_back({k.ID, k.Name, false});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Export: Kategorien laden: ") + e.what());
  }
  try {
    for (const auto& k : sub::Repository(s.DB).KundenMitAbos(b->ID)) {
      // The company name wins; the person's name stands in when it is blank. The inner trims
      // remove padding and the outer one the joining space when a part is missing: first name
      // "Anna", no last name and number 12 give "Anna (12)".
      std::string name = trim(k.Firma);
      if (name.empty()) name = trim(trim(k.Vorname) + " " + trim(k.Nachname));
      kunden.push_back({k.ID, trim(name + " (" + k.Nummer + ")"), false});
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Export: Kunden laden: ") + e.what());
  }
  sortiereAuswahl(kunden);
  tmpl::List zahlarten;
  // The keys offered so far, shared by both loops below so that no key appears twice. The
  // business's own methods go first because they bring a label.
  std::vector<std::string> gesehen;
  try {
    for (const auto& m : betriebe::PaymentMethodRepository(s.DB).List(b->ID))
      if (m.IsActive && std::find(gesehen.begin(), gesehen.end(), m.MethodKey) == gesehen.end()) {
        gesehen.push_back(m.MethodKey);
        zahlarten.push_back(tmpl::Map{{"Key", m.MethodKey}, {"Text", m.Label}});
      }
    // Adds keys that subscriptions carry but no active method has. A method switched off since
    // then also lands here, with its key as the text, so its subscriptions can still be filtered.
    for (const auto& k : sub::Repository(s.DB).ZahlartenDerAbos(b->ID)) {
      if (std::find(gesehen.begin(), gesehen.end(), k) != gesehen.end()) continue;
      gesehen.push_back(k);
      zahlarten.push_back(tmpl::Map{{"Key", k}, {"Text", k}});
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Export: Zahlungsarten laden: ") + e.what());
  }
  tmpl::List rhythmen, blaetter, gruppen;
  for (const auto& o : betriebe::PeriodSpecs()) rhythmen.push_back(tmpl::Map{{"Key", o.Key}, {"Text", o.Label}});
  for (const auto& x : sub::ExportBlaetter())
    blaetter.push_back(tmpl::Map{{"Key", x.Key}, {"Titel", x.Titel}, {"Beschreibung", x.Beschreibung}});
  for (const auto& g : sub::ExportSpaltengruppen()) gruppen.push_back(tmpl::Map{{"Key", g.Key}, {"Titel", g.Titel}});
  const std::string vorwahl = ersterWert(r, "blatt");
  PageData d;
  d["Betrieb"] = tmpl::Map{{"ID", b->ID}, {"Name", b->Name}};
  d["Blaetter"] = std::move(blaetter);
  d["Spaltengruppen"] = std::move(gruppen);
  // A missing and an empty parameter both preselect "abos". Any other text is handed on as it is,
  // without a look at the known sheets.
  d["Vorwahl"] = vorwahl.empty() ? "abos" : vorwahl;
  d["Produkte"] = alsListe(produkte);
  d["Kategorien"] = alsListe(kategorien);
  d["Kunden"] = alsListe(kunden);
  d["Zahlarten"] = std::move(zahlarten);
  d["Rhythmen"] = std::move(rhythmen);
  d["Heute"] = uhr::heuteISO();
  d["Status"] = exportSchluessel({{"aktiv", "Aktiv"},
                            {"offen", "Offen"},
                            {"pausiert", "Pausiert"},
                            {"gekuendigt", "Gekündigt"},
                            {"ausgelaufen", "Ausgelaufen"}});
  d["Trigger"] = exportSchluessel(
      {{"invoice", "bei Rechnungslegung"}, {"payment", "bei Bezahlung"}, {"either", "Rechnung oder Bezahlung"}});
  render(s, w, r, "subscriptions_export", std::move(d));
}

void handleSubscriptionExportDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = betriebOder400(s, r, w);
  if (!b) return;
  // Statuses are brought up to date before the rows are built, since the export can filter by
  // status.
  sub::RefreshStatuses(s.DB, b->ID);
  const sub::ExportOptionen o = exportOptionenAusAnfrage(r.query(), b->ID);
  std::vector<sub::ExportBlatt> blaetter;
  try {
    blaetter = sub::BaueExport(s.DB, o);
  } catch (const std::exception& e) {
    // The check needs the exception in flight, so it must stay inside the catch block. Errors that
    // aren't raw are only shown to the user and leave no log line.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo-Export: ") + e.what());
    return httpd::httpError(w, "Export fehlgeschlagen: " + anzeigeText(e), 400);
  }
  std::string bytes;
  try {
    // The whole workbook is built in memory before any header is set, so a failure here can still
    // be answered with a 500. The options were accepted by then, hence no 400.
    bytes = sub::SchreibeODS(blaetter);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Abo-Export: ") + e.what());
    return httpd::httpError(w, "Export fehlgeschlagen: " + anzeigeText(e), 500);
  }
  // The entry is made once the workbook exists and before it is sent, so a failed export leaves
  // none. It holds the sheet names and the sum of their rows; without a user in the request it is
  // skipped.
  if (const auth::User* u = userFromContext(r)) {
    boost::json::array namen;
    int64_t zeilen = 0;
    for (const auto& x : blaetter) {
      namen.push_back(boost::json::string(x.Name));
      zeilen += int64_t(x.Zeilen.size());
    }
    const boost::json::value neu = boost::json::object{{"blaetter", std::move(namen)}, {"zeilen", zeilen}};
    audit::LogValues(s.DB, u->ID, u->DisplayName, "export", "subscriptions", std::to_string(b->ID), &r, nullptr, &neu);
  }
  // Counts the requested keys, not the sheets built. One key "abos" gives a name like
  // "abo-abos_2026-03-01_140509.ods"; two keys, even the same one twice, give "abo-export_" and
  // the time.
  const std::string name = (o.Blaetter.size() == 1 ? "abo-" + o.Blaetter[0] : std::string("abo-export")) + "_" +
                           uhr::zeitText(uhr::jetzt(), "%Y-%m-%d_%H%M%S") + ".ods";
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", name));
  // The size is in bytes and must be taken from the finished workbook.
  w.header().set("Content-Length", std::to_string(bytes.size()));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(bytes);
}

void handleSubscriptionExportPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  // Resolves the business itself instead of through betriebOder400, because the caller of the
  // preview expects its refusal as JSON with "fehler".
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const std::exception&) {
    return httpd::writeJSON(w, 400, boost::json::object{{"fehler", "Kein Betrieb aktiv."}});
  }
  const sub::ExportOptionen o = exportOptionenAusAnfrage(r.query(), betrieb);
  // No sheet chosen is a normal state of the form and is answered with zero rows. It must be
  // caught before BaueExport, which treats having no usable sheet as an error.
  if (o.Blaetter.empty()) return httpd::writeJSON(w, 200, boost::json::object{{"blaetter", boost::json::array{}}, {"zeilen", 0}});
  std::vector<sub::ExportBlatt> blaetter;
  try {
    blaetter = sub::BaueExport(s.DB, o);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo-Export-Vorschau: ") + e.what());
    return httpd::writeJSON(w, 400, boost::json::object{{"fehler", anzeigeText(e)}});
  }
  boost::json::array liste;
  int64_t summe = 0;
  for (const auto& x : blaetter) {
    liste.push_back(boost::json::object{{"name", x.Name}, {"zeilen", int64_t(x.Zeilen.size())}});
    // The total is the plain sum over the sheets, so a subscription listed on two sheets counts
    // twice.
    summe += int64_t(x.Zeilen.size());
  }
  httpd::writeJSON(w, 200, boost::json::object{{"blaetter", std::move(liste)}, {"zeilen", summe}});
}

}  // namespace kh::web
