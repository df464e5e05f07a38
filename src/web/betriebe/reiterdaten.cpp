// Rows of the vehicle, premise and contract tabs. Everything here only
// reads; a failed load leaves its list empty.
#include "web/betriebe/reiterdaten.h"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <set>

#include "betriebe/stamm/euer_zeilen.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "betriebe/vertraege/vertraege.h"
#include "betriebe/vertraege/reiterzahlen.h"
#include "finance/anlagen/anlagen.h"
#include "finance/belegverweise.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/json.h"
#include "money/money.h"
#include "settings/vat.h"
#include "web/anfrage.h"
#include "web/betriebe/fahrzeuge.h"
#include "web/betriebe/vertraege.h"
#include "web/server.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {
namespace {

// A boolean becomes the number 1 or 0, the same form the edit maps below use when they cast a flag
// to int64_t. Nil stays a JSON null, and any kind without its own case goes out as text through
// str().
boost::json::value alsJson(const tmpl::Value& v) {
  switch (v.kind()) {
    case tmpl::Kind::Nil: return nullptr;
    case tmpl::Kind::Bool: return v.boolean() ? 1 : 0;
    case tmpl::Kind::Int: return v.integer();
    case tmpl::Kind::Uint: return v.uinteger();
    case tmpl::Kind::Float: return v.floating();
    default: return boost::json::string(v.str());
  }
}

// A missing text becomes Nil and so reaches the edit data as null through alsJson, while a stored
// empty string stays an empty string.
tmpl::Value textOderNil(const std::optional<std::string>& s) { return s ? tmpl::Value(*s) : tmpl::Value(); }
// A missing id becomes 0, not a JSON null, so the reader of the edit data has to take 0 as
// "nothing linked".
tmpl::Value idOderNull(const std::optional<int64_t>& i) { return i.value_or(0); }

// Only these four intervals have a word of their own; 24 months, for example, falls through to
// "24-monatlich".
std::string turnusText(int64_t monate) {
  switch (monate) {
    case 1: return "monatlich";
    case 3: return "vierteljährlich";
    case 6: return "halbjährlich";
    case 12: return "jährlich";
    default: return std::to_string(monate) + "-monatlich";
  }
}

// The zero padding matters: callers cut the year from the first four characters and the month from
// the first seven, so "2025-03-07" has to give "2025" and "2025-03".
std::string reiterHeute() {
  auto d = uhr::heute();
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}

// sonstSchluessel decides what an unknown key shows. The document and cost rows pass true, so a
// kind missing from the map still appears under its raw key; the premise type and the deduction
// method pass false and show nothing.
std::string etikett(const std::map<std::string, std::string>& m, const std::string& k, bool sonstSchluessel) {
  auto it = m.find(k);
  return it != m.end() ? it->second : (sonstSchluessel ? k : std::string());
}

const std::map<std::string, std::string> kRaumarten = {{"office", "Büro"},
                                                       {"workshop", "Werkstatt"},
                                                       {"storage", "Lager"},
                                                       {"home_office", "Häusliches Arbeitszimmer (Miete)"},
                                                       {"home_office_owned", "Häusliches Arbeitszimmer (Wohneigentum)"},
                                                       {"other", "Sonstiges"}};
const std::map<std::string, std::string> kDokumentarten = {{"rental_contract", "Mietvertrag"},
                                                           {"utilities_statement", "Nebenkostenabrechnung"},
                                                           {"handover", "Übergabeprotokoll"},
                                                           {"insurance", "Versicherung"},
                                                           {"correspondence", "Schriftverkehr"},
                                                           {"other", "Sonstiges"}};
// Some of these keys are also written out as literals further down: "rent" for the double rent
// check, and "building_afa", "property_tax" and others in the checklist. Renaming a key here alone
// would split the label from that logic.
const std::map<std::string, std::string> kKostenarten = {{"rent", "Miete"},
                                                         {"utilities_advance", "Nebenkostenabschlag"},
                                                         {"utilities_settlement", "Nebenkostenabrechnung"},
                                                         {"deposit", "Kaution"},
                                                         {"building_afa", "Gebäude-AfA"},
                                                         {"mortgage_interest", "Schuldzinsen"},
                                                         {"property_tax", "Grundsteuer"},
                                                         {"insurance", "Gebäudeversicherung"},
                                                         {"other", "Sonstiges"}};

// The number of the booking made for a cost position; "" when it is gone.
std::string buchungsNummer(Server& s, int64_t id) {
  // A failed lookup is logged and then looks like a missing number, so one unreadable booking
  // costs its row the number but does not stop the page.
  try {
    return finance::BuchungsnummerLesen(s.DB, id).value_or("");
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Buchung " + std::to_string(id) + " einer Kostenposition lesen: " + ex.what());
    return {};
  }
}

// The two flat rate keys also choose the branch in premiseEuerChecklist, so they have to stay the
// same in both places.
const std::map<std::string, std::string> kAbsetzung = {{"full", "voll absetzbar"},
                                                       {"area_share", "anteilig nach Fläche"},
                                                       {"flat_rate", "Jahrespauschale"},
                                                       {"day_flat_rate", "Tagespauschale"}};

}  // namespace

// Turns the raw values of one record into the JSON its edit form is filled from. If the conversion
// throws, the error is logged and "{}" is returned, so the page still renders and the script still
// gets a valid object.
std::string jsonAttr(const tmpl::Map& m) {
  try {
    boost::json::object o;
    for (const auto& [k, v] : m) o[k] = alsJson(v);
    return httpd::jsonForScript(o);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Bearbeitungsdaten für die Seite: ") + e.what());
    return "{}";
  }
}

std::vector<ChecklistItem> premiseEuerChecklist(Server& s, int year, const betriebe::Premise& p, bool* bereit) {
  std::vector<ChecklistItem> out;
  *bereit = false;
  // A premise that is not owned, or has no id yet, gets an empty list with *bereit false. The
  // caller tells this from an unfinished list by testing the same condition for HasChecklist.
  if (p.Ownership != "owned" || p.ID <= 0) return out;
  const auto zeile = [](const std::string& key) -> int64_t {
    const auto& z = betriebe::EuerZeilen();
    auto it = z.find(key);
    return it == z.end() ? 0 : it->second.Line;
  };
  if (p.DeductionMethod == "flat_rate" || p.DeductionMethod == "day_flat_rate") {
    ChecklistItem i{"Pauschale statt tatsächlicher Kosten", "todo",
                    zeile(p.DeductionMethod == "day_flat_rate" ? "tagespauschale" : "arbeitszimmer"),
                    "Es ist kein Pauschbetrag ermittelbar – bitte Monate bzw. Tage angeben."};
    if (auto f = p.FlatRateAmount()) {
      i.State = "ok";
      i.Hint = "Abziehbar: " + fmtde::Num(f->Amount, 2) + " € (" + f->Basis +
               "). Gebäude-AfA und laufende Raumkosten werden daneben nicht abgezogen.";
    }
    // The item is copied into the list, not moved, because its state is read again right
    // afterwards to set *bereit.
    out.push_back(i);
    *bereit = i.State == "ok";
    return out;
  }
  // The depreciation of a home office is reported with the home office itself, that of other
  // premises on the building depreciation line. Both depreciation items below use this key.
  const std::string afaKey = p.IstHomeOffice() ? "arbeitszimmer" : "afa_gebaeude";
  // Missing values count as 0, so absent and zero are treated alike: a building cost of 300000
  // with no rate leaves afaDaten false.
  const double kosten = p.BuildingCost.value_or(0), satz = p.AfaRatePct.value_or(0);
  const bool afaDaten = kosten > 0 && satz > 0;
  out.push_back(afaDaten ? ChecklistItem{"Anschaffungskosten Gebäude und AfA-Satz", "ok", zeile(afaKey),
                                         "Bemessungsgrundlage " + fmtde::Num(kosten, 2) + " €, " +
                                             fmtde::Num(satz, 2) + " % p. a."}
                         : ChecklistItem{"Anschaffungskosten Gebäude und AfA-Satz", "todo", zeile(afaKey),
                                         "Ohne diese Angaben erscheint die Schaltfläche „AfA buchen“ nicht. Bitte im "
                                         "Reiter „Wohneigentum“ eintragen. Angegeben werden die Kosten des GESAMTEN "
                                         "Gebäudes – abgesetzt wird davon nur der Flächenanteil des Arbeitszimmers. "
                                         "Grund und Boden bitte getrennt erfassen, er wird nicht abgeschrieben."});
  // The share is a fraction and is multiplied by 100 for display, so 0.125 shows as 12.5 percent.
  const double anteil = p.DeductibleShare();
  // The order of the tests picks the message. A positive share wins; without one, private use
  // above 10 percent explains why and blocks the item, and what remains is taken as missing areas.
  // Exactly 10 percent is not blocked by this test.
  if (anteil > 0)
    out.push_back({"Betrieblicher Flächenanteil", "ok", 0, fmtde::Num(anteil * 100, 2) + " % der Gesamtfläche"});
  else if (p.PrivateUsePct > 10)
    out.push_back({"Betrieblicher Flächenanteil", "blocked", 0,
                   "Private Mitbenutzung " + fmtde::Num(p.PrivateUsePct, 2) +
                       " % – über 10 % ist der Abzug vollständig ausgeschlossen (BFH, GrS 1/14). Ein anteiliger Abzug "
                       "ist nicht möglich; die Tagespauschale bleibt eine Alternative."});
  else
    out.push_back({"Betrieblicher Flächenanteil", "todo", 0,
                   "Gesamtfläche und betrieblich genutzte Fläche im Reiter „Absetzung“ angeben."});

  // The cost positions of the year, in one query: the building depreciation
  // by due date (else valid-from), the other kinds also by the period start.
  char von[16], bis[16];
  // For 2024 the range runs from "2024-01-01" to "2025-01-01". The end passed here is the first
  // day of the following year, unlike the bookings query further down, which is given 31 December.
  std::snprintf(von, sizeof von, "%04d-01-01", year);
  std::snprintf(bis, sizeof bis, "%04d-01-01", year + 1);
  int64_t afaPositionen = 0;
  std::map<std::string, int64_t> jeArt;
  // One result row carries two counts. The depreciation item relies on the count by due date, the
  // other kinds on the count by period, so the two must not be swapped.
  for (const auto& [art, n] : betriebe::KostenpositionenJeArt(s.DB, p.ID, von, bis)) {
    if (art == "building_afa") afaPositionen = n.NachFaelligkeit;
    jeArt[art] = n.NachZeitraum;
  }
  out.push_back({"Gebäude-AfA " + std::to_string(year) + " gebucht",
                 afaPositionen > 0 ? "ok" : (afaDaten ? "todo" : "blocked"), zeile(afaKey),
                 afaPositionen > 0 ? "Als eigene Kostenposition erfasst (getrennte Aufzeichnung nach § 4 Abs. 7 EStG)."
                                   : "Über die Schaltfläche „AfA buchen“ im Bereich Gebäude-AfA."});
  // Each row ties a cost kind, as stored on the position, to the separate key of its form line;
  // "property_tax", for example, is looked up under "raumkosten".
  const struct {
    const char *art, *label, *key;
  } arten[] = {{"property_tax", "Grundsteuer", "raumkosten"},
               {"mortgage_interest", "Schuldzinsen", "zinsen"},
               {"insurance", "Gebäudeversicherung", "versicherung"},
               {"utilities_advance", "Nebenkosten (Strom, Heizung, Wasser)", "nebenkosten"}};
  for (const auto& a : arten) {
    const bool da = jeArt[a.art] > 0;
    out.push_back({a.label, da ? "ok" : "optional", zeile(a.key),
                   da ? "Kostenposition für " + std::to_string(year) + " vorhanden."
                      : "Noch nicht erfasst – falls angefallen, als Kostenposition anlegen und buchen."});
  }
  *bereit = std::none_of(out.begin(), out.end(),
                         [](const ChecklistItem& i) { return i.State == "todo" || i.State == "blocked"; });
  return out;
}

// Finds the expense account the contract would be booked to and compares that account's EÜR key
// with the one its type calls for. Hinweise collects what the user should check, Infos what is
// merely worth knowing; nothing is changed or refused here.
VertragsPruefung contractPlausibilitaet(Server& s, const betriebe::Contract& c) {
  VertragsPruefung out;
  std::optional<betriebe::Premise> raum;
  std::optional<betriebe::PremiseShare> anteil;
  // The premise supplies the home office flag and the business share. Both are cleared together
  // when it is not found, so the checks below never run on a share without its premise. Other
  // errors are not caught here and reach the caller.
  if (c.PremiseID) {
    try {
      raum = betriebe::PremiseRepository(s.DB).Get(*c.PremiseID);
      anteil = betriebe::premiseShareOf(s.DB, *c.PremiseID);
    } catch (const NotFound&) {
      // a premise deleted meanwhile: the contract is checked without it
      raum.reset();
      anteil.reset();
    }
  }
  const bool homeOffice = raum && raum->IstHomeOffice();
  int64_t konto = 0;
  // Without an account there is nothing to compare, so a failure ends the check with its message
  // as the hint and KontoText still unset.
  try {
    konto = betriebe::ContractExpenseAccount(s.DB, c, anteil, homeOffice);
  } catch (const std::exception& e) {
    // Errors that errorIsRaw picks out are passed on, not shown as a hint. Both the test and the
    // bare throw need the exception still being handled, so they have to stay inside this catch
    // block.
    if (errorIsRaw(std::current_exception())) throw;
    out.Hinweise.push_back(anzeigeText(e));
    return out;
  }
  // Stays empty when the account cannot be found for this business; the comparison below then
  // treats it as an account without a key.
  std::string schluessel;
  if (auto r = betriebe::KontoMitEuerSchluesselLesen(s.DB, c.BetriebID, konto)) {
    out.KontoText = r->Nummer + " " + r->Name;
    schluessel = r->Schluessel;
  }
  const auto& zeilen = betriebe::EuerZeilen();
  if (auto it = zeilen.find(schluessel); it != zeilen.end() && it->second.Line > 0)
    out.KontoText += " · EÜR Zeile " + std::to_string(it->second.Line);

  const std::string erwartet = betriebe::contractExpectedEuerKey(c, homeOffice);
  // Besides an exact match, two cases pass. If "sonstige" is expected, an account with any key
  // will do, for example "zinsen", but one without a key will not. Property insurance may also sit
  // on the general "versicherung" key.
  const bool passt = schluessel == erwartet || (erwartet == "sonstige" && !schluessel.empty()) ||
                     (c.ContractType == "property_insurance" && schluessel == "versicherung");
  // The hint names a form line, so a mismatch stays silent when the expected key is not in the
  // table or has no positive line number.
  if (auto it = zeilen.find(erwartet); !passt && it != zeilen.end() && it->second.Line > 0)
    out.Hinweise.push_back("Für „" +
                           (homeOffice ? std::string("häusliches Arbeitszimmer")
                                       : betriebe::contractTypeLabel(c.ContractType)) +
                           "“ ist EÜR-Zeile " + std::to_string(it->second.Line) + " („" + it->second.Label +
                           "“) vorgesehen – bitte das Aufwandskonto prüfen.");
  // The rate is resolved for today as well as the key being compared, so a key other than "free"
  // that currently resolves to 0 percent raises no hint.
  if (homeOffice && c.ContractType == "rent" && c.VatRateKey != "free" && contractRate(s, c, reiterHeute()) > 0)
    out.Hinweise.push_back("Wohnraummiete ist umsatzsteuerfrei (§ 4 Nr. 12 UStG) – USt-Satz „steuerfrei“ wählen.");
  // The strict bounds matter: at a share of 1 there is no private remainder to explain, and at 0
  // there is no business part. A share of 0.25 is shown as 25 percent.
  if (anteil && anteil->Share > 0 && anteil->Share < 1)
    out.Infos.push_back("Gebucht wird der betriebliche Anteil (" + fmtde::Num(anteil->Share * 100, 2) +
                        " %); wird die Miete vom Geschäftskonto gezahlt, geht der Rest als Privatentnahme. Privat "
                        "bezahlt: Zahlungskonto „Privateinlagen“ wählen.");
  if (c.ContractType == "vehicle_insurance" || c.ContractType == "property_insurance")
    out.Infos.push_back("Versicherungsbeiträge ohne Umsatzsteuer (§ 4 Nr. 10 UStG) – keine Vorsteuer.");
  return out;
}

// Loads the three record lists, sorts the contracts under their vehicles and premises, then builds
// the display rows and edit data of each tab into one map. The contract pass has to come first,
// because the vehicle and premise rows take their linked contracts and booked sums from it.
// openPremise merely marks the matching premise row as open. Exceptions from the loads are not
// caught here.
tmpl::Map fahrzeugRaumVertragDaten(Server& s, int64_t betriebID, int64_t openPremise) {
  tmpl::Map out;
  std::vector<betriebe::Vehicle> fahrzeuge;
  std::vector<betriebe::Premise> raeume;
  std::vector<betriebe::Contract> vertraege;
  fahrzeuge = betriebe::VehicleRepository(s.DB).List(betriebID);
  raeume = betriebe::PremiseRepository(s.DB).List(betriebID);
  vertraege = betriebe::ContractRepository(s.DB).List(betriebID);
  // Read once and passed on, so that the current month, the open months, the due dates and the
  // rates built in this function refer to the same day.
  const std::string heute = reiterHeute();

  // Contracts linked to vehicles and premises, with what was booked on
  // them this year, in one query per 200 of them.
  // Read or fail: a list that shows nothing booked invites booking twice.
  // The postings are found by their exact references ("VTR-" and the id, as
  // the contract bookings write them and their double-booking check reads
  // them) through the reference index; a LIKE pattern cannot use it and
  // walked the year's postings of every expense account.
  std::map<int64_t, std::pair<double, int64_t>> gebucht;
  const std::string jahr = heute.substr(0, 4);
  std::vector<std::string> referenzen;
  for (const auto& c : vertraege)
    if (c.VehicleID || c.PremiseID) referenzen.push_back("VTR-" + std::to_string(c.ID));
  // Skipping the four characters of the prefix turns "VTR-17" back into contract 17, so the prefix
  // length here has to follow the way the references are built above.
  for (const auto& [ref, summe] :
       betriebe::GebuchteAufwaendeJeReferenz(s.DB, referenzen, jahr + "-01-01", jahr + "-12-31", betriebID))
    gebucht[formGanzzahl(ref.substr(4))] = summe;
  // These lists are looked up by id when the rows are built. An id without contracts then yields
  // an empty list.
  std::map<int64_t, tmpl::List> jeFahrzeug, jeRaum;
  // Premises with a linked rent contract, kept for the check against rent entered as a cost
  // position.
  std::set<int64_t> mietRaeume;
  for (const auto& c : vertraege) {
    if (!c.VehicleID && !c.PremiseID) continue;
    // A contract without bookings this year is missing from the result; indexing supplies a sum
    // and a count of zero.
    auto g = gebucht[c.ID];
    tmpl::Map v{{"ID", c.ID},
                {"Title", c.Title},
                {"Typ", betriebe::contractTypeLabel(c.ContractType)},
                {"Rate", c.AmountNet},
                {"Turnus", turnusText(c.IntervalMonths)},
                {"Gebucht", g.first},
                {"Anzahl", g.second},
                {"IstMiete", c.ContractType == "rent"}};
    if (c.PremiseID && c.ContractType == "rent") mietRaeume.insert(*c.PremiseID);
    // A contract can be linked to a vehicle and a premise at once and then appears under both, so
    // the row is copied into each list and must not be moved into the first.
    if (c.VehicleID) jeFahrzeug[*c.VehicleID].push_back(v);
    if (c.PremiseID) jeRaum[*c.PremiseID].push_back(v);
  }

  // fz holds the full rows, fzWahl just id and name for choosing a vehicle.
  tmpl::List fz, fzWahl;
  // The open months of all vehicles in one pass over the vehicle costs.
  std::vector<betriebe::MonatsSatz> saetze;
  // saetze, fahrzeuge and offenJeFahrzeug belong together by position. Sorting or filtering one of
  // them alone would give a vehicle another one's rates or open months.
  for (const auto& v : fahrzeuge) saetze.push_back(kfzSatzFunc(s, v));
  const auto offenJeFahrzeug = betriebe::VehiclesOpenPrivateUseMonths(s.DB, fahrzeuge, heute, saetze);
  for (size_t fzIndex = 0; fzIndex < fahrzeuge.size(); ++fzIndex) {
    const auto& v = fahrzeuge[fzIndex];
    // The edit data carries raw stored values under lower-case names, apart from the formatted
    // display row below. Missing texts and dates go out as null, missing figures and ids as 0.
    tmpl::Map e{{"id", v.ID},
                {"name", v.Name},
                {"license_plate", textOderNil(v.LicensePlate)},
                {"acquisition_type", v.AcquisitionType},
                {"first_use_date", textOderNil(v.FirstUseDate)},
                {"asset_id", idOderNull(v.AssetID)},
                {"private_use_method", v.PrivateUseMethod},
                {"gross_list_price", v.GrossListPrice.value_or(0)},
                {"commute_km", v.CommuteKm},
                {"logbook_private_share_pct", v.LogbookPrivateSharePct.value_or(0)},
                {"private_use_vat", int64_t(v.PrivateUseVat)},
                {"private_use_vat_rate_key", v.PrivateUseVatRateKey},
                {"revenue_account_id", idOderNull(v.RevenueAccountID)},
                {"expense_account_id", idOderNull(v.ExpenseAccountID)},
                {"notes", textOderNil(v.Notes)},
                {"is_active", int64_t(v.IsActive)},
                {"drive_type", v.DriveType},
                {"commute_days", v.CommuteDays},
                {"use_end_date", textOderNil(v.UseEndDate)}};
    // Remains empty for methods other than the two handled here, including "none".
    std::string nutzung;
    if (v.PrivateUseMethod == "logbook")
      nutzung = "Fahrtenbuch " + fmtde::Num(v.LogbookPrivateSharePct.value_or(0), 2) + " %";
    else if (v.PrivateUseMethod == "one_percent") {
      nutzung = "1-%-Regelung";
      // The commuting part is named only when there is a distance: 12.5 km gives "1-%-Regelung +
      // 0,03 % × 12,5 km".
      if (v.CommuteKm > 0) nutzung += " + 0,03 % × " + fmtde::Num(v.CommuteKm, 1) + " km";
    }
    // The private use of the current month and the months still to book,
    // at the rate of each month's last day.
    const auto& satz = saetze[fzIndex];
    const std::string monat = heute.substr(0, 7);
    double kosten = 0, kostenUSt = 0;
    // The month's actual costs are needed for the logbook method alone; for the others both sums
    // stay 0 and the query is saved.
    if (v.PrivateUseMethod == "logbook") std::tie(kosten, kostenUSt) = betriebe::VehicleKostenMonat(s.DB, v, monat);
    // The result may be empty. HasCalc passes that on, so the page can tell "no calculation" from
    // a calculated value of 0.
    const auto wert = betriebe::VehiclePrivateUseMonthKosten(v, std::stoi(heute.substr(0, 4)), kosten, kostenUSt,
                                                             satz(monat));
    tmpl::List offeneMonate;
    std::string offenLabels;
    for (const auto& m : offenJeFahrzeug[fzIndex]) {
      offeneMonate.push_back(
          tmpl::Map{{"Month", m.Month}, {"Label", m.Label}, {"Net", m.Net}, {"Vat", m.Vat}, {"Gross", m.Gross}});
      offenLabels += (offenLabels.empty() ? "" : ", ") + m.Label;
    }
    tmpl::List fzHinweise;
    for (const auto& h : v.NutzungsHinweise()) fzHinweise.push_back(h);
    std::string anlage;
    // Trimming removes the joining space when the inventory number or the name is missing, so a
    // name alone does not start with a blank.
    if (v.AssetID) anlage = trim(v.AssetInventoryNumber.value_or("") + " " + v.AssetName.value_or(""));
    fz.push_back(tmpl::Map{{"ID", v.ID},
                           {"Name", v.Name},
                           {"LicensePlate", v.LicensePlate.value_or("")},
                           {"IsActive", v.IsActive},
                           {"PrivateUseText", nutzung},
                           {"AssetLabel", anlage},
                           {"HasPrivateUse", v.PrivateUseMethod != "none"},
                           {"HasCalc", wert.has_value()},
                           {"CalcGross", wert ? wert->Gross : 0.0},
                           {"CalcBasis", wert ? wert->Basis : std::string()},
                           {"OpenMonths", std::move(offeneMonate)},
                           {"OpenLabels", offenLabels},
                           {"Hinweise", std::move(fzHinweise)},
                           {"Vertraege", jeFahrzeug[v.ID]},
                           {"EditJSON", jsonAttr(e)}});
    fzWahl.push_back(tmpl::Map{{"ID", v.ID}, {"Name", v.Name}});
  }

  // The documents of all premises, one list each and one for the business.
  std::map<int64_t, std::string> dokTitel;
  std::map<int64_t, tmpl::List> dokJeRaum;
  tmpl::List alleDoks;
  for (const auto& d : betriebe::PremiseRepository(s.DB).ListPremiseDocuments(betriebID)) {
    dokTitel[d.ID] = d.Title;
    tmpl::Map zeile{{"ID", d.ID},
                    {"PremiseID", d.PremiseID},
                    {"PremiseName", d.PremiseName},
                    {"Title", d.Title},
                    {"DocDate", d.DocDate.value_or("")},
                    {"FileName", d.FileName},
                    {"TypeLabel", etikett(kDokumentarten, d.DocType, true)}};
    // The copy for the premise has to be made before the row is moved into the overall list; in
    // the other order the premise would get an emptied row.
    dokJeRaum[d.PremiseID].push_back(zeile);
    alleDoks.push_back(std::move(zeile));
  }
  out["PremiseDocuments"] = std::move(alleDoks);
  tmpl::List rm, rmWahl;
  for (const auto& p : raeume) {
    // As with the vehicles, these are the unformatted values for the edit form; the calculated tax
    // figures go into a separate group.
    tmpl::Map e{{"id", p.ID},
                {"name", p.Name},
                {"premise_type", p.PremiseType},
                {"address", textOderNil(p.Address)},
                {"deduction_method", p.DeductionMethod},
                {"total_sqm", p.TotalSqm.value_or(0)},
                {"business_sqm", p.BusinessSqm.value_or(0)},
                {"flat_rate_annual", p.FlatRateAnnual.value_or(0)},
                {"flat_rate_months", p.FlatRateMonths},
                {"day_flat_rate_days", p.DayFlatRateDays},
                {"day_flat_rate_amount", p.DayFlatRateAmount},
                {"private_use_pct", p.PrivateUsePct},
                {"ownership", p.Ownership},
                {"acquisition_date", textOderNil(p.AcquisitionDate)},
                {"building_cost", p.BuildingCost.value_or(0)},
                {"land_cost", p.LandCost.value_or(0)},
                {"afa_rate_pct", p.AfaRatePct.value_or(0)},
                {"property_market_value", p.PropertyMarketValue.value_or(0)},
                {"is_business_asset", int64_t(p.IsBusinessAsset)},
                {"activity_center", int64_t(p.ActivityCenter)},
                {"expense_account_id", idOderNull(p.ExpenseAccountID)},
                {"notes", textOderNil(p.Notes)},
                {"is_active", int64_t(p.IsActive)}};
    // Tax figures, cost positions, documents and the checklist of the
    // previous year's profit statement.
    tmpl::Map gruppe;
    const double anteil = p.DeductibleShare();
    gruppe["SharePct"] = anteil * 100;
    // Uses the same limit as the checklist: 10 percent is still accepted, anything above it is
    // flagged.
    gruppe["PrivTooHigh"] = p.PrivateUsePct > 10;
    // Bv, Afa and Flat are set only if the premise yields a result, so a missing key means the
    // figure could not be determined or does not apply, not that it is 0.
    if (auto bv = p.BusinessAssetCheck())
      gruppe["Bv"] = tmpl::Map{{"Value", bv->Value},           {"SharePct", bv->SharePct},
                               {"MarketValue", bv->MarketValue}, {"ExceedsValue", bv->ExceedsValue},
                               {"ExceedsShare", bv->ExceedsShare}, {"Required", bv->Required}};
    if (auto afa = p.BuildingAfa())
      gruppe["Afa"] = tmpl::Map{
          {"Base", afa->Base}, {"Annual", afa->Annual}, {"Share", afa->Share}, {"Business", afa->Business}};
    if (auto f = p.FlatRateAmount()) gruppe["Flat"] = tmpl::Map{{"Amount", f->Amount}, {"Basis", f->Basis}};
    // The counter account of the depreciation follows from who owns the room for tax purposes: a
    // business asset loses book value, a private room is treated as a contribution of its use.
    // Label and reason must switch on the same flag.
    gruppe["AfaCounterLbl"] = std::string(p.IsBusinessAsset ? "Geschäftsbauten (Anlagevermögen)" : "Privateinlagen");
    gruppe["AfaCounterWhy"] =
        std::string(p.IsBusinessAsset
                        ? "Der Raum ist als Betriebsvermögen eingelegt – die Abschreibung mindert den Buchwert des "
                          "Gebäudes."
                        : "Der Raum gehört zum Privatvermögen – der anteilige Wertverzehr ist eine Nutzungseinlage.");
    bool bereit = false;
    tmpl::List liste;
    // The checklist looks at the last completed year, so during 2025 it covers 2024. The call also
    // sets bereit, which therefore must not be read before it.
    const auto punkte = premiseEuerChecklist(s, std::stoi(heute.substr(0, 4)) - 1, p, &bereit);
    for (const auto& i : punkte)
      liste.push_back(tmpl::Map{{"Label", i.Label}, {"State", i.State}, {"Line", i.Line}, {"Hint", i.Hint}});
    gruppe["Checklist"] = std::move(liste);
    gruppe["ChecklistReady"] = bereit;
    // Repeats the condition under which premiseEuerChecklist returns early. If the two drift
    // apart, a premise could show an empty checklist as unfinished.
    gruppe["HasChecklist"] = p.Ownership == "owned" && p.ID > 0;
    gruppe["ChecklistYear"] = std::stoi(heute.substr(0, 4)) - 1;
    tmpl::List kostenZeilen;
    int64_t offeneKosten = 0;
    bool mieteDoppelt = false;
    std::vector<betriebe::PremiseCost> kosten;
    kosten = betriebe::PremiseRepository(s.DB).ListPremiseCosts(p.ID);
    // A rent contract together with a rent cost position on the same premise suggests the same
    // rent is recorded twice. The mere presence of both sets the flag; periods and amounts are not
    // compared.
    const bool mietvertrag = mietRaeume.count(p.ID) > 0;
    for (const auto& c : kosten) {
      // A position counts as open while it has no booking id, whatever its due date.
      if (!c.BookingID) ++offeneKosten;
      if (c.CostType == "rent" && mietvertrag) mieteDoppelt = true;
      // Booked follows the booking id, not the number, so a position whose booking number cannot
      // be read still counts as booked. A position without a document looks up title 0 and shows
      // an empty title.
      kostenZeilen.push_back(tmpl::Map{{"ID", c.ID},
                                       {"TypeLabel", etikett(kKostenarten, c.CostType, true)},
                                       {"Label", c.Label.value_or("")},
                                       {"Direction", c.Direction},
                                       {"ValidFrom", c.ValidFrom.value_or("")},
                                       {"ValidTo", c.ValidTo.value_or("")},
                                       {"DueDate", c.DueDate.value_or("")},
                                       {"AmountNet", c.AmountNet},
                                       {"DocumentTitle", dokTitel[c.DocumentID.value_or(0)]},
                                       {"BookingNumber", c.BookingID ? buchungsNummer(s, *c.BookingID) : std::string()},
                                       {"Booked", c.BookingID.has_value()}});
    }
    gruppe["Costs"] = std::move(kostenZeilen);
    gruppe["OpenCosts"] = offeneKosten;
    gruppe["MieteDoppelt"] = mieteDoppelt;
    gruppe["Docs"] = dokJeRaum[p.ID];
    rm.push_back(tmpl::Map{{"ID", p.ID},
                           {"Name", p.Name},
                           {"Address", p.Address.value_or("")},
                           {"IsActive", p.IsActive},
                           {"TypeLabel", etikett(kRaumarten, p.PremiseType, false)},
                           {"DeductionLabel", etikett(kAbsetzung, p.DeductionMethod, false)},
                           {"IsOwned", p.Ownership == "owned"},
                           {"Open", p.ID == openPremise},
                           {"Vertraege", jeRaum[p.ID]},
                           {"Figures", std::move(gruppe)},
                           {"EditJSON", jsonAttr(e)}});
    rmWahl.push_back(tmpl::Map{{"ID", p.ID}, {"Name", p.Name}});
  }

  tmpl::List vt;
  for (const auto& c : vertraege) {
    // The rate in percent as of today, used for the displayed gross: 49.90 net at 19 percent is
    // 59.381, rounded to 59.38.
    double satz = contractRate(s, c, heute);
    tmpl::Map e{{"id", c.ID},
                {"title", c.Title},
                {"contract_type", c.ContractType},
                {"vehicle_id", idOderNull(c.VehicleID)},
                {"premise_id", idOderNull(c.PremiseID)},
                {"partner_name", textOderNil(c.PartnerName)},
                {"partner_iban", textOderNil(c.PartnerIBAN)},
                {"contract_number", textOderNil(c.ContractNumber)},
                {"amount_net", c.AmountNet},
                {"vat_rate_key", c.VatRateKey},
                {"interval_months", c.IntervalMonths},
                {"start_date", textOderNil(c.StartDate)},
                {"end_date", textOderNil(c.EndDate)},
                {"expense_account_id", idOderNull(c.ExpenseAccountID)},
                {"notes", textOderNil(c.Notes)},
                {"is_active", int64_t(c.IsActive)}};
    std::string offen;
    if (c.IsActive) {
      // Inactive contracts are not asked for due dates and show none as open. The callback
      // resolves the rate for the date it is given, so an older due date is not tied to today's
      // rate.
      for (const auto& d : betriebe::ContractOpenDueDates(s.DB, c, heute,
                                                          [&](const std::string& t) { return contractRate(s, c, t); }))
        offen += (offen.empty() ? "" : ", ") + d.Label;
    }
    // A type without a label is shown under its stored key, so the column is not left blank.
    std::string lbl = betriebe::contractTypeLabel(c.ContractType);
    // The check reads premise and account for each contract, so its cost grows with the number of
    // contracts in the list.
    const VertragsPruefung pruefung = contractPlausibilitaet(s, c);
    tmpl::List hinweise, infos;
    for (const auto& h : pruefung.Hinweise) hinweise.push_back(h);
    for (const auto& i : pruefung.Infos) infos.push_back(i);
    vt.push_back(tmpl::Map{{"ID", c.ID},
                           {"KontoText", pruefung.KontoText},
                           {"Hinweise", std::move(hinweise)},
                           {"Infos", std::move(infos)},
                           {"Title", c.Title},
                           {"IsActive", c.IsActive},
                           {"TypeLabel", lbl.empty() ? c.ContractType : lbl},
                           {"PartnerName", c.PartnerName.value_or("")},
                           {"VehicleName", c.VehicleName.value_or("")},
                           {"PremiseName", c.PremiseName.value_or("")},
                           {"AmountNet", c.AmountNet},
                           {"ResolvedRate", satz},
                           {"Gross", money::Round2(c.AmountNet * (1 + satz / 100))},
                           {"IntervalText", c.IntervalMonths == 1 ? std::string("monatlich")
                                                                  : std::to_string(c.IntervalMonths) + "-monatlich"},
                           {"DocumentName", c.DocumentName.value_or("")},
                           {"OpenLabels", offen},
                           {"EditJSON", jsonAttr(e)}});
  }

  // Assets a vehicle can be linked to: not disposed, by number and name.
  boost::json::array anlagen;
  // These options are serialised directly, without the "{}" fallback of jsonAttr, so an error here
  // reaches the caller.
  for (const auto& a : finance::NichtAbgegangeneAnlagenDesBetriebs(s.DB, betriebID))
    anlagen.push_back(boost::json::object{{"id", a.ID}, {"label", trim(a.InventoryNumber + " – " + a.Name)}});
  // The starting values for a new contract go through the same conversion as other form input,
  // which keeps the field names the form expects in one place.
  betriebe::ContractInput vorgabe;
  vorgabe.ContractType = "other";
  vorgabe.VatRate = 19;
  out["Vertragsvorgabe"] = vertragFormWerte(vorgabe);
  out["AktuellerMonat"] = heute.substr(0, 7);
  // The same calculation as ChecklistYear, so the year named on the page matches the one the
  // checklists were built for.
  out["VorjahrZahl"] = int64_t(std::stoi(heute.substr(0, 4)) - 1);
  out["Fahrzeuge"] = fz;
  out["Raeume"] = rm;
  out["Vertraege"] = vt;
  out["Vehicles"] = fzWahl;
  out["PremisesForContract"] = rmWahl;
  out["AssetOptionsJSON"] = httpd::jsonForScript(anlagen);
  return out;
}

}  // namespace kh::web
