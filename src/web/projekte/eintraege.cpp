// The entry form of a project (new and existing entries) and its three
// actions: create, save and delete. An entry, its extra travel entry and
// the stock movement of a material entry are written in one transaction;
// a receipt that cannot be stored is named in a warning.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/artikel/variantenauswahl.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/steuersaetze.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "projects/positionen_schreiben.h"
#include "projects/projekt_abfragen.h"
#include "settings/vat.h"
#include "uploadpath/uploadpath.h"
#include "schema/spalten.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/artikel/beschreibung.h"
#include "web/mitarbeiterwahl.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

constexpr int64_t kFormularGrenze = 20971520;

std::string formTypLabel(const std::string& t) {
  if (t == "time") return "Arbeitszeit";
  if (t == "travel") return "Anfahrt";
  if (t == "material") return "Materialposition";
  if (t == "expense") return "Kostenposition";
  if (t == "income") return "Einnahme";
  return "Position";
}

bool handgemacht(const std::string& t) {
  return t == "time" || t == "travel" || t == "material" || t == "expense" || t == "income";
}

int einheitRang(const std::string& code) {
  if (code == "HUR") return 0;
  if (code == "C62") return 1;
  if (code == "DAY") return 2;
  return 3;
}

// A tax rate of the quick article dialog: its rate as the input shows it,
// marked when it is the preselected one.
struct SteuersatzOption {
  int64_t ID = 0;
  std::string Name;
  double Rate = 0;
  bool IsDefault = false;
  std::string Satz;
  bool Selected = false;
};
BOOST_DESCRIBE_STRUCT(SteuersatzOption, (), (ID, Name, Rate, IsDefault, Satz, Selected))

// The units of the form, HUR, C62 and DAY first, the others in the list's
// order; KMT and LS are always offered. gewaehlt: the entry's unit, marked
// here once. mitDialog: whether the page shows the quick article dialog and
// so its unit options.
void einheitenSetzen(Server& s, const std::string& gewaehlt, bool mitDialog, tmpl::Map& d) {
  std::vector<betriebe::Unit> l;
  try {
    l = betriebe::UnitRepository(s.DB).List();
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Einheiten laden: ") + e.what());
  }
  bool kmt = false, ls = false;
  std::vector<int> raenge;
  raenge.reserve(l.size());
  for (const auto& u : l) {
    raenge.push_back(einheitRang(u.Code));
    kmt = kmt || u.Code == "KMT";
    ls = ls || u.Code == "LS";
  }
  // Both selects' options are written here while the units are ordered,
  // instead of by two template loops over the same list (a tenth of the
  // form's work); names and codes are escaped by the templates' own rule, so
  // the page reads the same either way. The dialog offers only stored units.
  using namespace std::string_view_literals;
  tmpl::HTML formular, dialog;
  formular.text.reserve((l.size() + 2) * 48);
  if (mitDialog) dialog.text.reserve(l.size() * 40);
  char zahl[24];
  auto option = [&](int64_t id, std::string_view code, std::string_view roh) {
    // as the partial "einheit_optionen" writes them for the other pickers
    formular.text.append("<option value=\""sv);
    tmpl::htmlTextAnhaengen(formular.text, code);
    formular.text.append(code == gewaehlt ? "\" selected data-kurz=\""sv : "\" data-kurz=\""sv);
    tmpl::htmlTextAnhaengen(formular.text, betriebe::EinheitKurzform(code, roh));
    if (const std::string worte = betriebe::EinheitSuchworte(code); !worte.empty()) {
      formular.text.append("\" data-suchworte=\""sv);
      tmpl::htmlTextAnhaengen(formular.text, worte);
    }
    formular.text.append("\">"sv);
    tmpl::htmlTextAnhaengen(formular.text, betriebe::EinheitAnzeige(code, roh));
    formular.text.append("</option>"sv);
    if (mitDialog && id != 0) {
      dialog.text.append("<option value=\""sv);
      dialog.text.append(zahl, size_t(std::to_chars(zahl, zahl + sizeof zahl, id).ptr - zahl));
      dialog.text.append("\">"sv);
      tmpl::htmlTextAnhaengen(dialog.text, betriebe::EinheitAnzeige(code, roh));
      dialog.text.append("</option>"sv);
    }
  };
  for (int rang = 0; rang <= 3; ++rang)
    for (size_t i = 0; i < l.size(); ++i)
      if (raenge[i] == rang) option(l[i].ID, l[i].Code, l[i].Name);
  if (!kmt) option(0, "KMT", "Kilometer");
  if (!ls) option(0, "LS", "pauschal");
  d["UnitOptions"] = tmpl::toValue(std::move(formular));
  d["QuickUnitOptions"] = tmpl::toValue(std::move(dialog));
}

// "7:30", "7.30", "0730" → "07:30"; nullopt when no clock time.
std::optional<std::string> uhrzeit(const std::string& text) {
  std::string t = trim(text);
  std::string ziffern;
  int h = -1, m = -1;
  auto trenner = t.find_first_of(":.");
  try {
    if (trenner != std::string::npos) {
      const std::string a = t.substr(0, trenner), b = t.substr(trenner + 1);
      if (a.empty() || a.size() > 2 || b.size() != 2) return std::nullopt;
      if (!std::all_of(a.begin(), a.end(), ::isdigit) || !std::all_of(b.begin(), b.end(), ::isdigit))
        return std::nullopt;
      h = std::stoi(a);
      m = std::stoi(b);
    } else {
      if (t.empty() || t.size() > 4 || !std::all_of(t.begin(), t.end(), ::isdigit)) return std::nullopt;
      if (t.size() <= 2) {
        h = std::stoi(t);
        m = 0;
      } else {
        h = std::stoi(t.substr(0, t.size() - 2));
        m = std::stoi(t.substr(t.size() - 2));
      }
    }
  } catch (const std::exception&) {
    // a time that is no number is none; the form says so
    return std::nullopt;
  }
  if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
  char buf[6];
  std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
  return std::string(buf);
}

int minutenVon(const std::string& hhmm) { return std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2)); }

struct Zeitfelder {
  int64_t EmployeeID = 0;
  std::string Start, Ende;
  int64_t Pause = 0;
  double Menge = 0, Kosten = 0;
  std::string Fehler;
};

// Employee and clock times of a time entry: the hours of start, end and
// break replace the posted quantity; the employee's cost rate fills an
// empty cost.
Zeitfelder zeitFelder(Server& s, httpd::Request& r, const std::string& typ, bool reise, double menge, double kosten,
                      int64_t pause) {
  Zeitfelder z;
  z.Menge = menge;
  z.Kosten = kosten;
  if (typ != "time" || reise) return z;
  double kostensatz = 0;
  // Any employee the user may see, also an inactive one: an old entry keeps
  // the employee who did the work.
  if (int64_t e = formGanzzahl(ersterWert(r.form, "employee_id")); e > 0)
    for (const auto& m : mitarbeiterSichtbarKurz(s, r, false))
      if (m.ID == e) {
        z.EmployeeID = e;
        kostensatz = m.CostRate;
        break;
      }
  const std::string start = trim(ersterWert(r.form, "start_time")), ende = trim(ersterWert(r.form, "end_time"));
  if (!start.empty()) {
    auto u = uhrzeit(start);
    if (!u) {
      z.Fehler = "Der Beginn „" + start + "“ ist keine Uhrzeit (z. B. 7:30).";
      return z;
    }
    z.Start = *u;
  }
  if (!ende.empty()) {
    auto u = uhrzeit(ende);
    if (!u) {
      z.Fehler = "Das Ende „" + ende + "“ ist keine Uhrzeit (z. B. 16:15).";
      return z;
    }
    z.Ende = *u;
  }
  z.Pause = pause;
  if (!z.Start.empty() && !z.Ende.empty()) {
    int a = minutenVon(z.Start), b = minutenVon(z.Ende);
    double stunden = 0;
    if (a != b) {
      if (b < a) b += 1440;
      const int64_t minuten = b - a - z.Pause;
      if (minuten > 0) stunden = money::RoundN(double(minuten) / 60.0, 2);
    }
    if (stunden <= 0) {
      z.Fehler = "Beginn, Ende und Pause ergeben keine Arbeitszeit – bitte prüfen.";
      return z;
    }
    z.Menge = stunden;
  }
  if (kostensatz > 0 && trim(ersterWert(r.form, "cost_amount")).empty()) z.Kosten = kostensatz;
  return z;
}

// The values of an entry the form shows: only these, as one record, since
// the form is built on every view and the entry's full values are the
// project page's.
struct FormularEintrag {
  int64_t ID = 0;
  std::string EntryType, EntryDate, Title, Description;
  double Quantity = 0;
  std::string UnitCode;
  int64_t RateID = 0;
  double UnitPrice = 0, Amount = 0, TaxRate = 0;
  int64_t VariantID = 0;
  bool Billable = false, HasReceipt = false;
  int64_t EmployeeID = 0;
  std::string StartTime, EndTime;
  int64_t BreakMinutes = 0;
  std::string CreatedByName;
};
BOOST_DESCRIBE_STRUCT(FormularEintrag, (),
                      (ID, EntryType, EntryDate, Title, Description, Quantity, UnitCode, RateID, UnitPrice, Amount,
                       TaxRate, VariantID, Billable, HasReceipt, EmployeeID, StartTime, EndTime, BreakMinutes,
                       CreatedByName))

tmpl::Value formularEintrag(const projects::Entry& e) {
  return tmpl::toValue(FormularEintrag{.ID = e.ID,
                                       .EntryType = e.EntryType,
                                       .EntryDate = e.EntryDate,
                                       .Title = e.Title,
                                       .Description = e.Description.value_or(""),
                                       .Quantity = e.Quantity,
                                       .UnitCode = e.UnitCode,
                                       .RateID = e.RateID.value_or(0),
                                       .UnitPrice = e.UnitPrice,
                                       .Amount = e.Amount,
                                       .TaxRate = e.TaxRate,
                                       .VariantID = e.VariantID.value_or(0),
                                       .Billable = e.Billable,
                                       .HasReceipt = e.ReceiptPath.has_value() && !e.ReceiptPath->empty(),
                                       .EmployeeID = e.EmployeeID.value_or(0),
                                       .StartTime = e.StartTime.value_or(""),
                                       .EndTime = e.EndTime.value_or(""),
                                       .BreakMinutes = e.BreakMinutes,
                                       .CreatedByName = e.CreatedByName.value_or("")});
}

// The project form data of a new or existing entry.
// vorgewaehlt: the employee a new entry starts with (0 for none).
tmpl::Map projectEntryFormData(Server& s, int64_t projectID, const projects::Entry* e, int64_t vorgewaehlt = 0) {
  projects::Repository repo(s.DB);
  projects::Project p = repo.Get(projectID);
  std::vector<projects::Rate> saetze;
  bool saetzeGelesen = false;
  try {
    saetze = repo.ListRates(projectID);
    saetzeGelesen = true;
  } catch (const std::exception& ex) {
    log::line(log::kHinweis, std::string("Stundensätze laden: ") + ex.what());
  }
  // The rates follow the customer's first; project and rates are read
  // again only when the comparison may have changed them.
  try {
    if (repo.SyncCustomerRates(projectID, p.CustomerID.value_or(0),
                               saetzeGelesen ? std::optional<bool>(!saetze.empty()) : std::nullopt)) {
      p = repo.Get(projectID);
      saetze = repo.ListRates(projectID);
    }
  } catch (const std::exception& ex) {
    log::line(log::kHinweis, "Kundensätze für Projekt " + std::to_string(projectID) + " abgleichen: " + ex.what());
  }
  // The form names the project and links back to it: no more of it.
  tmpl::Map d{{"Project", tmpl::Map{{"ID", p.ID}, {"Name", p.Name}}}, {"IsNew", e == nullptr}};
  // The quick article dialog is on the page of a new entry and of a material
  // entry only (the template asks the same); its choices are read for it.
  const bool mitDialog = !e || e->EntryType == "material";
  // The entry's unit, HUR when it has none.
  einheitenSetzen(s, e && !e->UnitCode.empty() ? e->UnitCode : "HUR", mitDialog, d);
  // Only a new entry shows the panels that load an offer or delivery note.
  if (!e) ladbareBelegeSetzen(s, p, d);
  d["QuickProductSKU"] = "";
  if (mitDialog) try {
      d["QuickProductSKU"] = betriebe::ProductRepository(s.DB).NextSKU();
    } catch (const std::exception& ex) {
      log::line(log::kHinweis, std::string("nächste Artikelnummer: ") + ex.what());
    }
  // The quick article dialog: categories by name, today's tax rates and
  // the first default among them, marked.
  tmpl::Value kategorien = tmpl::List{}, steuersaetze = tmpl::List{};
  int64_t steuerVorgabe = 0;
  const std::string heute = uhr::heuteISO();
  std::optional<std::vector<double>> heutigeSaetze;  // the rates of today's tax rows, once read
  if (mitDialog) try {
    auto l = betriebe::ProductRepository(s.DB).Categories();
    std::stable_sort(l.begin(), l.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    kategorien = tmpl::toValue(std::move(l));
  } catch (const std::exception& ex) {
    log::line(log::kHinweis, std::string("Artikelkategorien laden: ") + ex.what());
  }
  if (mitDialog) try {
    auto l = steuersaetzeFuer(s, p.BetriebID.value_or(0), heute);
    heutigeSaetze.emplace();
    for (const auto& t : l) {
      heutigeSaetze->push_back(t.Rate);
      if (t.IsDefault && steuerVorgabe == 0) steuerVorgabe = t.ID;
    }
    if (steuerVorgabe == 0 && !l.empty()) steuerVorgabe = l.front().ID;
    std::vector<SteuersatzOption> optionen;
    optionen.reserve(l.size());
    for (auto& t : l)
      optionen.push_back(
          {t.ID, std::move(t.Name), t.Rate, t.IsDefault, fmtde::InputNum(t.Rate, 2), t.ID == steuerVorgabe});
    steuersaetze = tmpl::toValue(std::move(optionen));
  } catch (const std::exception& ex) {
    log::line(log::kHinweis, std::string("Steuersätze laden: ") + ex.what());
  }
  d["ProductCategories"] = std::move(kategorien);
  d["ProductTaxRates"] = std::move(steuersaetze);
  d["DefaultProductTaxRateID"] = steuerVorgabe;
  // The article behind a material entry, linked from its own line.
  d["VariantDisplay"] = "";
  d["VariantSKU"] = "";
  d["VariantProductID"] = int64_t(0);
  if (e && e->VariantID && *e->VariantID > 0) {
    try {
      if (auto v = betriebe::ArtikelUndSKUDerVariante(s.DB, *e->VariantID)) {
        const std::string sku = trim(v->SKU);
        d["VariantProductID"] = v->ProductID;
        d["VariantSKU"] = sku;
        d["VariantDisplay"] = v->Name + (sku.empty() ? "" : " [" + sku + "]");
      }
    } catch (const std::exception& ex) {
      log::line(log::kHinweis, std::string("Artikel der Position: ") + ex.what());
    }
  }
  const std::string datum = e ? e->EntryDate : heute;
  tmpl::List mwst;
  if (mitDialog) try {
      // The VAT rates of the entry's date: on today's, the tax rows above.
      const std::vector<double> prozente = datum == heute && heutigeSaetze
                                               ? settings::RatePercentListAus(*heutigeSaetze)
                                               : settings::VatRateRepository(s.DB).RatePercentList(datum);
      mwst.reserve(prozente.size());
      for (double v : prozente) mwst.push_back(v);
    } catch (const std::exception& ex) {
      log::line(log::kHinweis, std::string("Umsatzsteuersätze laden: ") + ex.what());
    }
  d["VatRates"] = std::move(mwst);
  const PreiseZumDatum preise = projectPricesForDate(s, p, saetze, datum, heute);
  d["TravelSug"] = preise.Anfahrt;
  d["TravelSugOK"] = preise.AnfahrtGilt;
  // The form shows each enabled rate with its amount on the entry's date.
  tmpl::Map satzZumDatum, ausHistorie;
  for (const auto& x : preise.Saetze) {
    satzZumDatum[std::to_string(x.ID)] = x.Stundensatz;
    ausHistorie[std::to_string(x.ID)] = x.AusHistorie;
  }
  tmpl::List satzListe;
  satzListe.reserve(saetze.size());
  for (const auto& x : saetze) {
    double satz = x.HourlyRate;
    bool ausHistorie = false;
    for (const auto& y : preise.Saetze)
      if (y.ID == x.ID) {
        satz = y.Stundensatz;
        ausHistorie = y.AusHistorie;
      }
    satzListe.push_back(tmpl::Map{{"ID", x.ID},
                                  {"Name", x.Name},
                                  {"IsDisabled", x.IsDisabled},
                                  {"SatzZumDatum", satz},
                                  {"AusHistorie", ausHistorie}});
  }
  d["Rates"] = std::move(satzListe);
  d["RateForDate"] = std::move(satzZumDatum);
  d["RateFromHistory"] = std::move(ausHistorie);
  d["PricesChanged"] = preise.Geaendert;
  d["HasTravelChild"] = false;
  if (e) {
    d["Entry"] = formularEintrag(*e);
    try {
      if (auto k = repo.TravelChildOf(e->ID)) {
        d["HasTravelChild"] = true;
        d["TravelChildID"] = k->ID;
        d["TravelChildTitle"] = std::move(k->Title);
        d["TravelChildDate"] = std::move(k->EntryDate);
        d["TravelChildAmount"] = k->Amount;
        d["TravelChildBilled"] = k->Billed;
      }
    } catch (const std::exception& ex) {
      log::line(log::kHinweis, ex.what());
    }
  } else {
    projects::Entry neu;
    neu.EntryType = "time";
    neu.EntryDate = datum;
    neu.Quantity = 1;
    neu.UnitCode = "HUR";
    neu.TaxRate = p.DefaultTaxRate;
    neu.Billable = !p.Festpreis();
    if (p.DefaultRateID && *p.DefaultRateID > 0) neu.RateID = p.DefaultRateID;
    if (vorgewaehlt > 0) neu.EmployeeID = vorgewaehlt;
    d["Entry"] = formularEintrag(neu);
  }
  const std::string formTyp = e ? (e->IsTravel ? "travel" : e->EntryType) : "time";
  d["FormType"] = formTyp;
  d["FormTypeLabel"] = formTypLabel(formTyp);
  d["FormCostAmount"] = e ? (e->Quantity != 0 ? e->CostAmount / e->Quantity : e->CostAmount) : 0.0;
  d["Today"] = heute;
  return d;
}

// An employee of the form's choice: the cost rate as its input shows it
// (empty without one), marked when the entry is his.
struct MitarbeiterOption {
  int64_t ID = 0;
  std::string Name, Kostensatz;
  bool Selected = false;
};
BOOST_DESCRIBE_STRUCT(MitarbeiterOption, (), (ID, Name, Kostensatz, Selected))

void formularZeigen(Server& s, httpd::Request& r, httpd::Response& w, tmpl::Map d,
                    const std::vector<personal::Employee>& auswahl) {
  seitenMeldungen(w, r, d, {{"error", "Error"}});
  const auto eintrag = d.find("Entry");
  const FormularEintrag* e = eintrag == d.end() ? nullptr : tmpl::as<FormularEintrag>(eintrag->second);
  const int64_t gewaehlt = e ? e->EmployeeID : 0;
  std::vector<MitarbeiterOption> leute;
  leute.reserve(auswahl.size());
  for (const auto& m : auswahl)
    leute.push_back({m.ID, m.Name, m.CostRate > 0 ? fmtde::InputNum(m.CostRate, 2) : "", m.ID == gewaehlt});
  d["Mitarbeiter"] = tmpl::toValue(std::move(leute));
  render(s, w, r, "project_entry_form", std::move(d));
}

bool eigenesEintrag(const projects::Entry& e, int64_t projectID) { return e.ProjectID == projectID; }


struct materialZeile {
  int64_t EntryID = 0, VariantID = 0;
  std::string Title, Unit, Description;
  bool HasDescription = false;
  double Qty = 1, Price = 0, Tax = 0;
  bool HasTax = false;
  double Cost = 0;
  bool HasCost = false;
};

// An own cost per unit typed for a quantity: the entry keeps its cost as
// the total in cents and the form shows that total per unit again, so a
// figure the total cannot give back (3,33 per unit of 0,05: 0,17 in all,
// 3,40 per unit) is refused naming the field and the figure it would be
// kept as, never stored as another one. "" when it is kept as typed.
std::string kostenJeEinheitFehler(double kosten, double menge, const std::string& label) {
  if (!(kosten > 0) || !(menge > 0)) return "";
  const double gesamt = money::RoundN(kosten * menge, 2);
  const double gezeigt = money::RoundN(gesamt / menge, 2);
  if (std::fabs(gezeigt - kosten) < 0.005) return "";
  return "„" + label + "“: " + fmtde::Money(kosten) + " je Einheit ergeben bei der Menge " +
         fmtde::InputQtyDE(menge) + " Kosten von " + fmtde::Money(gesamt) + " (die Position hält ihre Kosten in Cent), " +
         "je Einheit also " + fmtde::Money(gezeigt) + " – bitte die Kosten je Einheit so angeben, dass sie bei " +
         "dieser Menge aufgehen, z. B. " + fmtde::InputNumDE(gezeigt, 2) + ".";
}

// The posted material lines, one per posted title; a line without title
// and article is left out.
// Throws kh::Invalid naming every refused figure of every line.
std::vector<materialZeile> materialZeilenAusFormular(httpd::Request& r) {
  auto liste = [&](const std::string& name) -> std::vector<std::string> {
    if (auto it = r.postForm.find(name + "[]"); it != r.postForm.end()) return it->second;
    if (auto it = r.postForm.find(name); it != r.postForm.end()) return it->second;
    return {};
  };
  const auto titel = liste("material_title"), variante = liste("material_variant_id"), eintrag = liste("material_entry_id"),
             menge = liste("material_qty"), einheit = liste("material_unit"), preis = liste("material_price"),
             steuer = liste("material_tax_rate"), text = liste("material_description"), kosten = liste("material_cost");
  auto wert = [](const std::vector<std::string>& l, size_t j) { return j < l.size() ? l[j] : std::string(); };
  const Feldlabels label("project_entry_form", r.path);
  Ablehnungen nein;
  std::vector<materialZeile> out;
  for (size_t j = 0; j < titel.size(); ++j) {
    materialZeile z;
    // A line's title is the article's name the script put in, which may be
    // longer than an entry's title: cut by characters to the column.
    z.Title = schema::AufSpalte("erp_project_entries", "title", trim(titel[j]));
    z.VariantID = std::max<int64_t>(0, formGanzzahl(trim(wert(variante, j))));
    z.EntryID = std::max<int64_t>(0, formGanzzahl(trim(wert(eintrag, j))));
    if (z.Title.empty() && z.VariantID == 0) continue;
    // each line's figures by the rule of the entry's column, the line named
    const std::string zeile = "Materialposition " + std::to_string(out.size() + 1) + ", ";
    nein.pruefen([&] {
      const double q = spaltenZahl(wert(menge, j), "erp_project_entries", "quantity",
                                   zeile + label("material_qty[]", "Menge"))
                           .value_or(0);
      z.Qty = q > 0 ? q : 1;
    });
    z.Unit = trim(wert(einheit, j));
    if (z.Unit.empty()) z.Unit = "C62";
    nein.pruefen([&] {
      z.Price = spaltenZahl(wert(preis, j), "erp_project_entries", "unit_price",
                            zeile + label("material_price[]", "Einzelpreis netto"))
                    .value_or(0);
    });
    nein.pruefen([&] {
      if (auto v = spaltenZahl(wert(steuer, j), "erp_project_entries", "tax_rate",
                               zeile + label("material_tax_rate[]", "Steuersatz"))) {
        z.Tax = *v;
        z.HasTax = true;
      }
    });
    if (j < text.size()) {
      z.HasDescription = true;
      z.Description = trim(text[j]);
    }
    if (j < kosten.size()) {
      z.HasCost = true;
      nein.pruefen([&] {
        const double k = spaltenZahl(kosten[j], "erp_project_entries", "cost_amount",
                                     zeile + label("material_cost[]", "eigene Kosten"))
                             .value_or(0);
        if (k > 0) z.Cost = k;
        if (auto m = kostenJeEinheitFehler(z.Cost, z.Qty, zeile + label("material_cost[]", "eigene Kosten")); !m.empty())
          throw Invalid(m);
      });
    }
    out.push_back(std::move(z));
  }
  if (const std::string t = nein.text(); !t.empty()) throw Invalid(t);
  return out;
}

// The entries of the posted lines on the base of the form's entry: title,
// description, quantity, unit, article, VAT rate, own cost and price per line.
std::vector<projects::EntryInput> materialEingaben(Server& s, int64_t projekt, const projects::EntryInput& basis,
                                                   const std::vector<materialZeile>& zeilen) {
  std::vector<projects::EntryInput> eingaben;
  for (const auto& z : zeilen) {
    projects::EntryInput m = basis;
    m.EntryType = "material";
    m.IsTravel = false;
    m.Title = z.Title;
    m.Description = z.HasDescription ? z.Description : "";
    m.Quantity = z.Qty;
    m.UnitCode = z.Unit;
    m.VariantID = z.VariantID;
    m.TaxRate = z.HasTax ? z.Tax : basis.TaxRate;
    m.UnitCost = z.Cost;
    m.UnitPrice = resolveProjectEntryUnitPrice(s, projekt, "material", false, z.VariantID, 0, basis.EntryDate, z.Price);
    if (m.Title.empty() && z.VariantID > 0)
      if (auto a = betriebe::ArtikelUndSKUDerVariante(s.DB, z.VariantID)) m.Title = a->Name;
    eingaben.push_back(std::move(m));
  }
  return eingaben;
}

struct EintragsFormular {
  projects::EntryInput in;
  std::string fehler;  // a refusal to send back to the form
};

// Reads the posted entry; the default VAT rate is the project's on create
// and the entry's on save.
EintragsFormular eintragLesen(Server& s, httpd::Request& r, const projects::Project& p, double steuerVorgabe,
                              bool neu) {
  EintragsFormular f;
  if (f.fehler = laengenFehler(r.form, "project_entry_form"); !f.fehler.empty()) return f;
  // the unit one of the list the form offers
  try {
    schema::VerweisePruefen(s.DB, "erp_project_entries", {{"unit_code", ersterWert(r.form, "unit_code")}});
  } catch (const schema::WertFehler& e) {
    f.fehler = e.what();
    return f;
  }
  auto& in = f.in;
  auto [typ, reise] = canonicalProjectEntryType(ersterWert(r.form, "entry_type"),
                                                !ersterWert(r.form, "is_travel").empty());
  in.EntryType = typ;
  in.IsTravel = reise;
  // every figure by the rule of its column under the page's label: a unit
  // the column takes ("12,50 €") is read, nonsense and a decimal too many
  // are refused with every field named
  double menge = 0, preis = 0, kosten = 0, betrag = 0;
  Ablehnungen nein;
  constexpr std::string_view seite = "project_entry_form", tabelle = "erp_project_entries";
  nein.pruefen([&] { menge = feldZahl(r, "quantity", tabelle, "quantity", seite); });
  nein.pruefen([&] { preis = feldZahl(r, "unit_price", tabelle, "unit_price", seite); });
  nein.pruefen([&] { in.TaxRate = feldZahl(r, "tax_rate", tabelle, "tax_rate", seite, steuerVorgabe); });
  nein.pruefen([&] { kosten = feldZahl(r, "cost_amount", tabelle, "cost_amount", seite); });
  nein.pruefen([&] { betrag = feldZahl(r, "amount", tabelle, "amount", seite); });
  nein.pruefen([&] { in.BreakMinutes = int64_t(feldZahl(r, "break_minutes", tabelle, "break_minutes", seite)); });
  if (f.fehler = nein.text(); !f.fehler.empty()) return f;
  const int64_t satz = formGanzzahl(ersterWert(r.form, "rate_id"));
  const int64_t variante = formGanzzahl(ersterWert(r.form, "variant_id"));
  in.EntryDate = ersterWert(r.form, "entry_date");
  if (neu && in.EntryDate.empty()) in.EntryDate = uhr::heuteISO();
  in.UnitCode = ersterWert(r.form, "unit_code");
  in.Title = ersterWert(r.form, "title");
  in.Description = ersterWert(r.form, "description");
  in.Billable = !ersterWert(r.form, "billable").empty();
  applyIncomeEntry(typ, betrag, in.UnitCode, menge, preis);
  in.VariantID = typ == "material" && !reise ? variante : 0;
  in.RateID = typ == "time" && !reise ? satz : 0;
  if (reise && (in.UnitCode.empty() || in.UnitCode == "HUR" || in.UnitCode == "C62")) in.UnitCode = "LS";
  if (reise && in.UnitCode == "KMT" && preis == 0) preis = p.TravelRateKm;
  in.UnitPrice = resolveProjectEntryUnitPrice(s, p.ID, typ, reise, in.VariantID, in.RateID, in.EntryDate, preis);
  if (typ == "material") in.DeliveryDate = in.EntryDate;
  const Zeitfelder z = zeitFelder(s, r, typ, reise, menge, kosten, in.BreakMinutes);
  if (!z.Fehler.empty()) {
    f.fehler = z.Fehler;
    return f;
  }
  in.Quantity = z.Menge;
  in.UnitCost = z.Kosten;
  // the own cost as typed, per unit of the quantity kept (0 or less is 1);
  // an employee's cost rate taken for an empty field is no typed figure
  if (!trim(ersterWert(r.form, "cost_amount")).empty())
    if (f.fehler = kostenJeEinheitFehler(in.UnitCost, in.Quantity > 0 ? in.Quantity : 1,
                                         Feldlabels(seite, r.path)("cost_amount", "eigene Kosten"));
        !f.fehler.empty())
      return f;
  in.EmployeeID = z.EmployeeID;
  in.StartTime = z.Start;
  in.EndTime = z.Ende;
  in.BreakMinutes = z.Pause;
  return f;
}

// The extra travel entry the form asks for; the writing sets the entry it
// belongs under.
projects::EntryInput anfahrtAusFormular(Server& s, httpd::Request& r, const projects::Project& p,
                                        const std::string& datum, double steuer) {
  projects::EntryInput a;
  a.EntryType = "time";
  a.IsTravel = true;
  a.EntryDate = datum;
  a.Title = "Anfahrt";
  // the number of trips as typed, a whole one of at least 1; "abc" or "2,5"
  // is refused, not one trip
  a.Quantity = double(fmtde::formGanzzahlImBereich(ersterWert(r.form, "travel_qty"), "Anzahl Anfahrten", 1, 999, 1));
  a.UnitCode = "LS";
  a.TaxRate = steuer;
  a.Billable = !p.Festpreis();
  const double preis = feldZahl(r, "travel_price", "erp_project_entries", "unit_price", "project_entry_form");
  a.UnitPrice = resolveProjectEntryUnitPrice(s, p.ID, "time", true, 0, 0, datum, preis);
  return a;
}

// Stores the posted receipt of the entry; the warning text when it failed.
std::string belegSpeichern(Server& s, httpd::Request& r, int64_t eintrag, int64_t projekt) {
  const httpd::FileHeader* f = r.formFile("receipt_file");
  if (!f || f->filename.empty() || f->size == 0) return "";
  try {
    projects::Repository(s.DB).UploadEntryReceipt(s.UploadsDir, eintrag, projekt, f->filename, f->read());
    return "";
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Beleg-Upload für Position " + std::to_string(eintrag) + ": " + e.what());
    return "Die Position ist gespeichert, der Beleg „" + f->filename + "“ aber nicht: " + projektLadeFehler(e);
  }
}

// An entry the form may not change: a time released in the timesheet, or a
// collective or document line. Answers with the way back to the project and
// says so; false for an entry the form may change.
bool gesperrtBeantwortet(httpd::Request& r, httpd::Response& w, int64_t projekt, const projects::Entry& e) {
  if (e.Freigegeben()) {
    flash::Set(w, r, "warning",
               "Die Zeit ist im Stundenzettel freigegeben und deshalb gesperrt. Zum Ändern bitte zuerst die Freigabe der "
               "Woche zurücknehmen.");
    httpd::redirect(w, r, projektZiel(projekt), 303);
    return true;
  }
  if (!e.IsTravel && !handgemacht(e.EntryType)) {
    weiterMitMeldung(w, r, projektZiel(projekt), "error",
                     "Diese Sammel-/Belegposition kann nicht als normale Projektposition bearbeitet werden.");
    return true;
  }
  return false;
}

}  // namespace

void handleProjectEntryNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // Whoever is signed in and works as an employee usually enters his own
  // time: his first active employee among those the form offers.
  const auto auswahl = mitarbeiterAuswahl(s, r);
  int64_t selbst = 0;
  if (const int64_t nutzer = nutzerID(r); nutzer > 0)
    for (const auto& m : auswahl)
      if (m.UserID == nutzer && (selbst == 0 || m.ID < selbst)) selbst = m.ID;
  tmpl::Map d;
  try {
    d = projectEntryFormData(s, *id, nullptr, selbst);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Positionsformular laden");
  }
  std::string typ = ersterWert(r, "type");
  if (!handgemacht(typ)) typ = "time";
  d["FormType"] = typ;
  d["FormTypeLabel"] = formTypLabel(typ);
  formularZeigen(s, r, w, std::move(d), auswahl);
}

void handleProjectEntryEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto eid = r.pathInt("entryId");
  if (!id || !eid) return nichtGefunden(w);
  projects::Repository repo(s.DB);
  projects::Entry e;
  try {
    e = repo.GetEntry(*eid);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Position laden");
  }
  if (!eigenesEintrag(e, *id)) return nichtGefunden(w);
  if (e.Billed)
    return weiterMitMeldung(w, r, projektZiel(*id), "error", "Abgerechnete Positionen können nicht mehr bearbeitet werden.");
  if (gesperrtBeantwortet(r, w, *id, e)) return;
  tmpl::Map d;
  try {
    d = projectEntryFormData(s, *id, &e);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Positionsformular laden");
  }
  formularZeigen(s, r, w, std::move(d), mitarbeiterAuswahl(s, r));
}

void handleProjectEntryCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r, kFormularGrenze)) return;
  projects::Repository repo(s.DB);
  try {
    canonicalProjectEntryType(ersterWert(r.form, "entry_type"), !ersterWert(r.form, "is_travel").empty());
  } catch (const Invalid& e) {
    return httpd::httpError(w, e.what(), 400);
  }
  projects::Project p;
  try {
    p = repo.Get(*id);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Projekt laden");
  }
  if (p.Status == "archived") {
    flash::Set(w, r, "warning", "Das Projekt ist archiviert – neue Positionen sind erst nach einer Statusänderung möglich.");
    return httpd::redirect(w, r, projektZiel(*id), 303);
  }
  const std::string zurueck =
      "/projects/" + std::to_string(*id) + "/entries/new?type=" + httpd::queryEscape(ersterWert(r.form, "entry_type"));
  EintragsFormular f = eintragLesen(s, r, p, p.DefaultTaxRate, true);
  if (!f.fehler.empty()) {
    flash::Set(w, r, "error", f.fehler);
    return httpd::redirect(w, r, zurueck, 303);
  }
  const int64_t nutzer = nutzerID(r);
  const betriebe::StockRepository lager(s.DB);
  // Material with lines: one entry per line with its stock movement, the
  // extra travel entry under the first, all in one transaction.
  if (f.in.EntryType == "material") {
    std::vector<materialZeile> zeilen;
    try {
      zeilen = materialZeilenAusFormular(r);
    } catch (const Invalid& e) {
      return weiterMitMeldung(w, r, zurueck, "error", e.what());
    }
    const bool mitZeilen = r.postForm.count("material_title[]") || r.postForm.count("material_title");
    if (zeilen.empty() && mitZeilen)
      return weiterMitMeldung(w, r, "/projects/" + std::to_string(*id) + "/entries/new?type=material", "error",
                              "Bitte mindestens eine Materialposition hinzufügen.");
    if (!zeilen.empty()) {
      const auto eingaben = materialEingaben(s, *id, f.in, zeilen);
      int64_t erste = 0;
      try {
        std::optional<projects::EntryInput> anfahrt;
        if (!ersterWert(r.form, "add_travel").empty()) anfahrt = anfahrtAusFormular(s, r, p, f.in.EntryDate, f.in.TaxRate);
        erste = projects::PositionenAnlegen(s.DB, lager, *id, nutzer, eingaben, std::move(anfahrt));
      } catch (const std::exception& e) {
        log::line(log::kHinweis, std::string("Materialpositionen anlegen: ") + e.what());
        flash::Set(w, r, "error", projektLadeFehler(e));
        return httpd::redirect(w, r, zurueck, 303);
      }
      protokollieren(s, r, "create", "project_entry", std::to_string(*id));
      if (std::string warnung = belegSpeichern(s, r, erste, *id); !warnung.empty()) flash::Set(w, r, "warning", warnung);
      else
        flash::Set(w, r, "success",
                   zeilen.size() == 1 ? std::string("Materialposition gespeichert.")
                                      : std::to_string(zeilen.size()) + " Materialpositionen gespeichert.");
      return httpd::redirect(w, r, projektZiel(*id), 303);
    }
  }
  int64_t neu = 0;
  try {
    std::optional<projects::EntryInput> anfahrt;
    if (!f.in.IsTravel && !ersterWert(r.form, "add_travel").empty())
      anfahrt = anfahrtAusFormular(s, r, p, f.in.EntryDate, f.in.TaxRate);
    neu = projects::PositionenAnlegen(s.DB, lager, *id, nutzer, {f.in}, std::move(anfahrt));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projektposition anlegen: ") + e.what());
    flash::Set(w, r, "error", projektLadeFehler(e));
    return httpd::redirect(w, r, zurueck, 303);
  }
  protokollieren(s, r, "create", "project_entry", std::to_string(*id));
  if (std::string warnung = belegSpeichern(s, r, neu, *id); !warnung.empty()) flash::Set(w, r, "warning", warnung);
  else flash::Set(w, r, "success", "Position gespeichert.");
  httpd::redirect(w, r, projektZiel(*id), 303);
}

void handleProjectEntryUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto eid = r.pathInt("entryId");
  if (!id || !eid) return nichtGefunden(w);
  if (!formularPruefen(s, w, r, kFormularGrenze)) return;
  projects::Repository repo(s.DB);
  projects::Entry alt;
  try {
    alt = repo.GetEntry(*eid);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Position laden");
  }
  if (!eigenesEintrag(alt, *id)) return nichtGefunden(w);
  if (alt.Billed)
    return weiterMitMeldung(w, r, projektZiel(*id), "error", "Abgerechnete Positionen können nicht mehr bearbeitet werden.");
  if (auto [beleg, nummer] = projects::Reservierung(s.DB, *eid); !nummer.empty()) {
    flash::Set(w, r, "warning",
               "Die Position steht im Rechnungsentwurf " + nummer +
                   ". Bitte dort ändern oder die Zeile dort entfernen – dann ist die Position wieder frei.");
    return httpd::redirect(w, r, projektZiel(*id), 303);
  }
  if (gesperrtBeantwortet(r, w, *id, alt)) return;
  try {
    canonicalProjectEntryType(ersterWert(r.form, "entry_type"), !ersterWert(r.form, "is_travel").empty());
  } catch (const Invalid& e) {
    return httpd::httpError(w, e.what(), 400);
  }
  const std::string zurueck = "/projects/" + std::to_string(*id) + "/entries/" + std::to_string(*eid) + "/edit";
  projects::Project p;
  try {
    p = repo.Get(*id);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Projekt laden");
  }
  EintragsFormular f = eintragLesen(s, r, p, alt.TaxRate, false);
  if (!f.fehler.empty()) return weiterMitMeldung(w, r, zurueck, "error", f.fehler);
  if (f.in.EntryType == "material") f.in.VariantID = alt.VariantID.value_or(0);
  const bool warMaterial = alt.EntryType == "material" && !alt.IsTravel && alt.VariantID.value_or(0) > 0;
  const bool istMaterial = f.in.EntryType == "material" && f.in.VariantID > 0;
  const bool lagerAendern = warMaterial != istMaterial ||
                            f.in.VariantID != (warMaterial ? alt.VariantID.value_or(0) : 0) ||
                            std::fabs(alt.Quantity - f.in.Quantity) > 0.0000001;
  const int64_t nutzer = nutzerID(r);
  const betriebe::StockRepository lager(s.DB);
  std::vector<materialZeile> weitere;
  try {
    for (auto& z : materialZeilenAusFormular(r))
      if (z.EntryID == 0) weitere.push_back(std::move(z));
  } catch (const Invalid& e) {
    return weiterMitMeldung(w, r, zurueck, "error", e.what());
  }
  projects::EntryInput weitereBasis = f.in;
  weitereBasis.EntryDate = trim(ersterWert(r.form, "entry_date"));
  if (weitereBasis.EntryDate.empty()) weitereBasis.EntryDate = uhr::heuteISO();
  weitereBasis.DeliveryDate = weitereBasis.EntryDate;
  weitereBasis.ParentEntryID = 0;
  try {
    // The entry's own line carries its id and is the form above; lines
    // added while it is changed become entries of their own.
    projects::PositionsAenderung a;
    a.eintrag = f.in;
    a.weitere = materialEingaben(s, *id, weitereBasis, weitere);
    a.lagerAendern = lagerAendern;
    a.warMaterial = warMaterial;
    a.istMaterial = istMaterial;
    if (!f.in.IsTravel && !ersterWert(r.form, "add_travel").empty())
      a.anfahrt = anfahrtAusFormular(s, r, p, f.in.EntryDate, f.in.TaxRate);
    projects::PositionAendern(s.DB, lager, *id, *eid, nutzer, a);
  } catch (const projects::EintragVergeben& e) {
    // What the refusing transaction saw under the entry's lock: a read of
    // its own now could see the state before the billing that took it.
    if (e.Vergabe.Abgerechnet)
      return weiterMitMeldung(w, r, projektZiel(*id), "error",
                              "Abgerechnete Positionen können nicht mehr bearbeitet werden.");
    flash::Set(w, r, "warning",
               "Die Position steht im Rechnungsentwurf " + e.Vergabe.Nummer +
                   ". Bitte dort ändern oder die Zeile dort entfernen – dann ist die Position wieder frei.");
    return httpd::redirect(w, r, projektZiel(*id), 303);
  } catch (const std::exception& e) {
    return weiterMitMeldung(w, r, zurueck, "error", projektLadeFehler(e));
  }
  protokollieren(s, r, "update", "project_entry", std::to_string(*eid));
  if (std::string warnung = belegSpeichern(s, r, *eid, *id); !warnung.empty()) flash::Set(w, r, "warning", warnung);
  else flash::Set(w, r, "success", "Position gespeichert.");
  httpd::redirect(w, r, projektZiel(*id), 303);
}

void handleProjectEntryDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto eid = r.pathInt("entryId");
  if (!id || !eid) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  projects::Repository repo(s.DB);
  projects::Entry e;
  try {
    e = repo.GetEntry(*eid);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Position laden");
  }
  if (!eigenesEintrag(e, *id)) return nichtGefunden(w);
  if (e.Billed)
    return weiterMitMeldung(w, r, projektZiel(*id), "error", "Abgerechnete Positionen können nicht gelöscht werden.");
  if (e.Freigegeben()) {
    flash::Set(w, r, "warning",
               "Die Zeit ist im Stundenzettel freigegeben und deshalb gesperrt. Zum Ändern bitte zuerst die Freigabe der "
               "Woche zurücknehmen.");
    return httpd::redirect(w, r, projektZiel(*id), 303);
  }
  if (auto [beleg, nummer] = projects::Reservierung(s.DB, *eid); !nummer.empty()) {
    flash::Set(w, r, "warning",
               "Die Position steht im Rechnungsentwurf " + nummer + " und kann erst gelöscht werden, wenn sie dort "
               "entfernt ist.");
    return httpd::redirect(w, r, projektZiel(*id), 303);
  }
  // Stock back and row gone together; the receipt only after the commit.
  const betriebe::StockRepository lager(s.DB);
  const int64_t nutzer = nutzerID(r);
  try {
    projects::PositionLoeschen(s.DB, lager, s.UploadsDir, e, nutzer);
  } catch (const projects::EintragVergeben& ex) {
    if (ex.Vergabe.Abgerechnet)
      return weiterMitMeldung(w, r, projektZiel(*id), "error", "Abgerechnete Positionen können nicht gelöscht werden.");
    flash::Set(w, r, "warning",
               "Die Position steht im Rechnungsentwurf " + ex.Vergabe.Nummer +
                   " und kann erst gelöscht werden, wenn sie dort entfernt ist.");
    return httpd::redirect(w, r, projektZiel(*id), 303);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Projekteintrag " + std::to_string(*eid) + " löschen: " + ex.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  protokollieren(s, r, "delete", "project_entry", std::to_string(*eid));
  flash::Set(w, r, "success", "Position gelöscht.");
  httpd::redirect(w, r, projektZiel(*id), 303);
}

void handleProjectEntryReceiptDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto eid = r.pathInt("entryId");
  if (!id || !eid) return nichtGefunden(w);
  projects::Entry e;
  try {
    e = projects::Repository(s.DB).GetEntry(*eid);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Position laden");
  }
  if (!eigenesEintrag(e, *id) || !e.ReceiptPath || e.ReceiptPath->empty()) return nichtGefunden(w);
  std::filesystem::path pfad;
  try {
    pfad = uploadpath::Resolve(s.UploadsDir, *e.ReceiptPath);
  } catch (const std::exception&) {
    return nichtGefunden(w);
  }
  httpd::gespeicherteDateiAusliefern(w, r, pfad, e.ReceiptName.value_or("Beleg"), false);
}

}  // namespace kh::web
