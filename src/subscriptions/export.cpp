// The subscription export: options, loading in grouped queries, billing
// state, filter, the subscriptions sheet, the master-data, period, history
// and key-figure sheets, unique sheet names and the workbook.
#include "subscriptions/export.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "anschrift/zeichen.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "i18n/i18n.h"
#include "money/money.h"

namespace kh::subscriptions {

namespace zeichen = ::kh::anschrift;

using betriebe::PeriodKeyFor;
using betriebe::PeriodSpecFor;

// The sheets on offer, each with key, title and description. BaueExport walks this list, so its
// order is the order of the sheets in the workbook. A new key also needs its own branch there;
// without one the selection adds no sheet and raises no error of its own.
const std::vector<ExportBlattArt>& ExportBlaetter() {
  static const std::vector<ExportBlattArt> k = {
      {"abos", "Abonnements",
       "Eine Zeile je Abo: Status, Kunde mit Anschrift und Kontakt, Abo-Produkt, Rhythmus, Menge, Preise, Monats- und "
       "Jahreswert, Laufzeit, Kündigung, Zahlungsart, Abrechnungsstand, offene Zeiträume und Posten."},
      {"versand", "Versandliste",
       "Eine Zeile je Lieferung an die Lieferanschrift (abweichende, sonst Rechnungsanschrift): Empfänger, Anschrift in "
       "Einzelfeldern und als Anschriftenfeld, Abo-Produkt und Exemplare – wahlweise je Abo, je Anschrift "
       "zusammengefasst oder je Exemplar (Etiketten), sortiert nach PLZ, Name, Produkt oder Land; unvollständige "
       "Anschriften sind markiert."},
      {"kunden", "Kundenliste (mit Anschrift)",
       "Kunden je Abo-Produkt mit Rechnungs- oder Lieferanschrift, Briefanrede, E-Mail und Telefon – für Serienbriefe, "
       "Rundschreiben und Versand."},
      {"produkte", "Abo-Produkte",
       "Stammdaten aller Abo-Produkte samt Kategorie, Preis, Rhythmus, Laufzeit, Fristen und Kennzahlen (Abos, Menge, "
       "Monatswert)."},
      {"kategorien", "Abo-Produkt-Kategorien", "Kategorien mit Anzahl der Produkte, laufenden Abos und Monatswert."},
      {"rechnungen", "Abgerechnete Zeiträume",
       "Je abgerechnetem Zeitraum: Beleg, Belegdatum, Status, Positionsbetrag, Rechnungsbetrag, bezahlt und offen."},
      {"offen", "Offene Zeiträume",
       "Begonnene, noch nicht abgerechnete Zeiträume zum Stichtag mit Betrag – was noch in Rechnung zu stellen ist."},
      {"verlauf", "Abo-Verlauf",
       "Alle Einträge des Abo-Verlaufs (Anlage, Abrechnung, Aktivierung, Statuswechsel, Kündigung) mit Beleg und "
       "Benutzer."},
      {"kennzahlen", "Kennzahlen",
       "Anzahl, Menge, Monats- und Jahreswert je Status, Abo-Produkt, Kategorie, Zahlungsart und Rhythmus; Summe der "
       "offenen Zeiträume und Posten."},
  };
  return k;
}

// The column groups that can be chosen for the subscriptions sheet. Their keys must equal the
// group names in aboSpalten; the core columns there have an empty group and are therefore not
// offered here.
const std::vector<ExportSpaltengruppe>& ExportSpaltengruppen() {
  static const std::vector<ExportSpaltengruppe> g = {
      {"anschrift", "Anschrift"},           {"kontakt", "Kontaktdaten"},
      {"preise", "Preise und Umsatzwerte"}, {"laufzeit", "Laufzeit und Kündigung"},
      {"abrechnung", "Abrechnungsstand"},   {"notizen", "Notizen"},
  };
  return g;
}

// --- shared functions -------------------------------------------------------------

std::string datumZeit(const db::Value& v) {
  if (v.isNull()) return "";
  std::string s = trim(v.asString());
  if (auto p = s.find('T'); p != std::string::npos) s[p] = ' ';
  return zeichen::zeichenAnfang(s, 16);
}

// Compares as text, which is the date order for ISO dates (YYYY-MM-DD). Both bounds are inclusive
// and an empty one is open. A missing value passes only if no bound is set: with von =
// "2026-01-01" an empty date is rejected.
bool imBereich(const std::string& wert, const std::string& von, const std::string& bis) {
  const std::string a = trim(von), b = trim(bis);
  if (a.empty() && b.empty()) return true;
  if (wert.empty()) return false;
  if (!a.empty() && wert < a) return false;
  if (!b.empty() && wert > b) return false;
  return true;
}

// Shows the label of the normalised rule, or its key if the list has no label for it. The day is
// added only for "day_of_month" with a day set, so day 15 appends " (15.)".
std::string startregelText(const std::string& regel, int64_t tag, bool tagGesetzt) {
  const std::string key = betriebe::NormalizeStartRule(regel);
  std::string label = key;
  for (const auto& r : betriebe::StartRules())
    if (r.Key == key) label = r.Label;
  if (key == "day_of_month" && tagGesetzt) return label + " (" + std::to_string(tag) + ".)";
  return label;
}

// Uses the personal form only for a non-company with a name and a recognised salutation: "Frau",
// "Dr.", "Beispiel" gives "Sehr geehrte Frau Dr. Beispiel,". Companies, missing names and other
// salutations get the neutral form, so the result is never empty.
std::string briefanrede(const std::string& typ, const std::string& anrede, const std::string& titel,
                        const std::string& nachname) {
  const std::string name = trim(trim(titel) + " " + trim(nachname));
  const std::string key = zeichen::klein(trim(anrede));
  if (typ != "company" && !name.empty()) {
    if (key == "frau" || key == "fr." || key == "ms." || key == "mrs.") return "Sehr geehrte Frau " + name + ",";
    if (key == "herr" || key == "hr." || key == "mr.") return "Sehr geehrter Herr " + name + ",";
  }
  return "Sehr geehrte Damen und Herren,";
}

std::string statusText(const std::string& status) { return i18n::Label("subscription.status", status); }

// An unknown trigger is passed through as it is, so it stays visible in the sheet instead of
// turning into an empty cell.
std::string triggerText(const std::string& t) {
  if (t == "either") return "Rechnung oder Bezahlung";
  if (t == "invoice") return "bei Rechnungslegung";
  if (t == "payment") return "bei Bezahlung";
  return t;
}

// Words for the billing lead codes: empty and "0" mean the same, "+3" becomes "3 Tage danach", and
// any code not handled before the last line is read as days, so "14" becomes "14 Tage vorher".
std::string vorlaufText(const std::string& v) {
  if (v.empty() || v == "0") return "zum Zeitraumende";
  if (v == "+3" || v == "+7") return v.substr(1) + " Tage danach";
  if (v == "1m") return "1 Monat vorher";
  return v + " Tage vorher";
}

// A blank text becomes an empty string cell rather than a date value without a date; otherwise the
// cell is typed as a date, so that the spreadsheet can sort and calculate with it.
ExportWert datum(const std::string& text) {
  if (trim(text).empty()) return std::string();
  return odswriter::Date{text};
}

ExportWert zeitpunkt(const std::string& text) {
  if (trim(text).empty()) return std::string();
  return odswriter::Zeitpunkt{text};
}

ExportWert betrag(double x) { return odswriter::Decimal{money::RoundN(x, 2), 2}; }

// Whole quantities become integer cells and others get three decimals: 3.0 is written as 3, 2.5 as
// a decimal. The finite check comes first, and the limit 9e15 lies just below 2^53, up to which a
// double holds each whole number exactly, so the cast to int64_t is exact.
ExportWert menge(double x) {
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9e15) return int64_t(x);
  return odswriter::Decimal{x, 3};
}

std::string jaNein(bool b) { return b ? "ja" : "nein"; }

// An empty list means that no filter is set and lets each value pass; filtern and the sheets rely
// on this for options left blank.
bool enthaeltText(const std::vector<std::string>& liste, const std::string& wert) {
  return liste.empty() || std::find(liste.begin(), liste.end(), wert) != liste.end();
}

bool enthaeltZahl(const std::vector<int64_t>& liste, int64_t wert) {
  return liste.empty() || std::find(liste.begin(), liste.end(), wert) != liste.end();
}

// Makes the names usable as sheet names and unique across the workbook, ignoring case. SchreibeODS
// addresses cells by sheet name, so this has to run before writing; two equal names would send
// both sheets' cells to the same place.
void eindeutigeBlattnamen(std::vector<ExportBlatt>& blaetter) {
  std::set<std::string> vergeben;
  for (auto& b : blaetter) {
    std::string n;
    // Goes byte by byte, but replaces only ASCII characters, so the bytes of umlauts in UTF-8 pass
    // through untouched.
    for (char c : b.Name) {
      switch (c) {
        case '[': n += '('; break;
        case ']': n += ')'; break;
        case '*': case '/': case '\\': case ':': n += '-'; break;
        case '?': case '\'': break;
        default: n += c;
      }
    }
    n = trim(n);
    if (n.empty()) n = "Blatt";
    // The limit of 31 is the one spreadsheets such as Excel set for sheet names. It is counted in
    // characters and not in bytes, so an umlaut counts once.
    if (zeichen::zeichenAnzahl(n) > 31) n = zeichen::zeichenAnfang(n, 31);
    std::string name = n;
    // Each try starts again from the cleaned name n, so suffixes don't pile up. A second "Kunden"
    // becomes "Kunden (2)"; a name of 31 characters is cut to 27 to make room for the four of "
    // (2)".
    for (int i = 2; vergeben.count(zeichen::klein(name)); ++i) {
      const std::string zusatz = " (" + std::to_string(i) + ")";
      name = zeichen::zeichenAnfang(n, 31 - zeichen::zeichenAnzahl(zusatz)) + zusatz;
    }
    vergeben.insert(zeichen::klein(name));
    b.Name = name;
  }
}

// --- the subscription record ---------------------------------------------------------

std::string exportAbo::kundenname() const {
  const std::string firma = trim(KFirma);
  if (!firma.empty()) return firma;
  return trim(trim(KVorname) + " " + trim(KNachname));
}

// Running includes paused subscriptions, while umsatzwirksam leaves them out: a paused one still
// adds to the running count and quantity of its product, but not to the monthly value.
bool exportAbo::laufend() const { return Status == "aktiv" || Status == "offen" || Status == "pausiert"; }
bool exportAbo::umsatzwirksam() const { return Status == "aktiv" || Status == "offen"; }

// Judges a given day instead of the status alone. A cancelled subscription counts up to and
// including the day its cancellation takes effect: with 2026-06-30 it runs on that day, not on
// 2026-07-01. The end of the term matters only without automatic renewal. The dates are ISO text,
// so they compare directly.
bool exportAbo::laufendAm(const std::string& tag) const {
  if (Status == "pausiert" || Status == "ausgelaufen") return false;
  if (Beginn.empty() || Beginn > tag) return false;
  if (!KuendigungWirksam.empty() && KuendigungWirksam < tag) return false;
  return AutoRenew || laufzeitende.empty() || laufzeitende >= tag;
}

// Walks the periods from the start of the subscription and collects those that can be billed by
// the key date and are not yet billed, oldest first. If January, February and March are reached
// and January is billed, the result is February and March.
std::vector<OpenPeriodItem> offeneZeitraeumeAus(const std::string& start, const std::string& key,
                                                const std::string& vorlauf, const std::string& termEnd,
                                                const std::string& endDate, bool verlaengern,
                                                const std::vector<Period>& abgerechnet, const std::string& tag) {
  // Last day on which a period may begin; an empty text means that there is no limit.
  const std::string grenze = betriebe::EffectiveTermEnd(termEnd, endDate, verlaengern);
  // A day is covered if it lies in a billed period, both ends included; a billed period without an
  // end covers everything from its start on. The walk asks only for the first day of each period,
  // so a period whose start is covered counts as billed as a whole.
  auto gedeckt = [&](const std::string& t) {
    for (const auto& p : abgerechnet)
      if (p.Start <= t && (p.End.empty() || t <= p.End)) return true;
    return false;
  };
  std::vector<OpenPeriodItem> out;
  Period p = betriebe::InitialPeriod(start, key);
  // The cap ends the walk even if the periods stop moving forward; for a monthly rhythm 600 steps
  // reach 50 years. An empty start ends it as well.
  for (int i = 0; i < 600 && !p.Start.empty(); ++i) {
    // Both conditions leave the loop instead of skipping the period, since the following periods
    // begin later and would fail in the same way.
    if (betriebe::BillingLeadEarliestDate(p.Start, vorlauf) > tag) break;
    if (!grenze.empty() && p.Start > grenze) break;
    if (!gedeckt(p.Start)) out.push_back({p.Start, p.End});
    // The next period follows from the end of the current one; the subscription's own start is
    // handed in each time too, not the start of the period just handled.
    auto [von, bis] = betriebe::RenewalPeriodAb(p.End, key, start);
    p = {von, bis};
  }
  return out;
}

// --- loading ---------------------------------------------------------------------

namespace {

// Treats the zero date of MySQL and MariaDB as no date. Left in, it would pass as a real day in
// text comparisons and reach the date cells.
std::string datumOhneNull(const db::Value& v) {
  std::string d = normalizeDate(v);
  return d == "0000-00-00" ? std::string() : d;
}

std::string zellText(const db::Row& r, size_t i) { return r.at(i).asString(); }

}  // namespace

// Loads the subscriptions of the business unfiltered into alle, since the product and category
// sheets count over the whole stock. Those without a customer row are kept by the LEFT JOIN, while
// the product is required. Amounts and the end of the term are derived here once, so that the
// sheets agree.
void exportDaten::ladeAbos() {
  // The reads below go by column number, so a new column belongs at the end of the list, or the
  // later indexes must be moved along. Category 0 stands for none and is relied on by the category
  // sheet and the filters.
  const auto rows = db.query(
      "SELECT s.`id`, s.`customer_id`, s.`product_id`, COALESCE(p.`category_id`, 0), s.`subscription_number`, "
      "s.`status`, s.`order_date`, s.`start_date`, s.`end_date`, s.`term_end`, s.`cancelled_at`, "
      "s.`cancellation_effective`, s.`created_at`, s.`billing_period`, s.`payment_method`, s.`activation_trigger`, "
      "COALESCE(s.`billing_lead`, '0'), s.`notes`, s.`quantity`, s.`price_net`, s.`auto_renew`, p.`article_number`, "
      "p.`name`, p.`type`, p.`billing_period`, k.`name`, p.`price_net`, p.`tax_rate`, COALESCE(p.`duration_months`, 0), "
      "p.`is_active`, p.`non_renewable`, c.`customer_number`, c.`type`, c.`salutation`, c.`title`, c.`first_name`, "
      "c.`last_name`, c.`company_name`, c.`email`, c.`billing_email`, c.`phone`, c.`mobile`, c.`vat_id` "
      "FROM `subscriptions` s JOIN `subscription_products` p ON p.`id` = s.`product_id` "
      "LEFT JOIN `subscription_product_categories` k ON k.`id` = p.`category_id` "
      "LEFT JOIN `customers` c ON c.`id` = s.`customer_id` WHERE s.`betrieb_id` = ? "
      "ORDER BY s.`subscription_number`, s.`id`",
      {opt.BetriebID});
  alle.reserve(rows.size());
  for (const auto& r : rows) {
    // Held by shared pointer because the same record later stands in both alle and abos; billing
    // data added through one list is seen through the other.
    auto a = std::make_shared<exportAbo>();
    a->ID = r.get<int64_t>(0);
    a->KundeID = r.get<int64_t>(1);
    a->ProduktID = r.get<int64_t>(2);
    a->KategorieID = r.get<int64_t>(3);
    a->Nummer = zellText(r, 4);
    a->Status = zellText(r, 5);
    a->Bestellt = normalizeDate(r.at(6));
    a->Beginn = normalizeDate(r.at(7));
    a->AbgerechnetBis = normalizeDate(r.at(8));
    a->TermEnd = datumOhneNull(r.at(9));
    a->GekuendigtAm = datumOhneNull(r.at(10));
    a->KuendigungWirksam = datumOhneNull(r.at(11));
    a->Angelegt = datumZeit(r.at(12));
    a->RhythmusAbo = zellText(r, 13);
    a->Zahlungsart = zellText(r, 14);
    a->Trigger = zellText(r, 15);
    a->Vorlauf = zellText(r, 16);
    a->Notiz = zellText(r, 17);
    a->Menge = r.get<double>(18);
    // Stays empty if the subscription has no price of its own, which is different from an own
    // price of 0.
    a->PreisAbo = r.opt<double>(19);
    a->AutoRenew = r.get<int64_t>(20) == 1;
    a->PNr = zellText(r, 21);
    a->PName = zellText(r, 22);
    a->PTyp = zellText(r, 23);
    a->PRhythmus = zellText(r, 24);
    a->KatName = zellText(r, 25);
    a->PPreis = r.get<double>(26);
    a->PSteuer = r.get<double>(27);
    a->PDauer = r.get<int64_t>(28);
    a->PAktiv = r.get<int64_t>(29) == 1;
    a->PNichtVerlaengerbar = r.get<int64_t>(30) == 1;
    a->KNr = zellText(r, 31);
    a->KTyp = zellText(r, 32);
    a->KAnrede = zellText(r, 33);
    a->KTitel = zellText(r, 34);
    a->KVorname = zellText(r, 35);
    a->KNachname = zellText(r, 36);
    a->KFirma = zellText(r, 37);
    a->KEmail = zellText(r, 38);
    a->KRechnungsEmail = zellText(r, 39);
    a->KTelefon = zellText(r, 40);
    a->KMobil = zellText(r, 41);
    a->KUstID = zellText(r, 42);
    // Subscriptions may hold "half_year" where the period keys use "halfyear". Without this step
    // the rhythm would not be passed on under its key.
    const std::string eigen = a->RhythmusAbo == "half_year" ? std::string("halfyear") : a->RhythmusAbo;
    a->key = PeriodKeyFor(eigen, a->PRhythmus, a->PDauer);
    a->spec = PeriodSpecFor(a->key);
    // Whether an own price exists is passed as a separate flag, since value_or(0) alone could not
    // tell a missing price from a price of 0.
    a->einzelNetto = EinzelpreisJeZeitraum(a->PreisAbo.has_value(), a->PRhythmus, a->PDauer, a->RhythmusAbo,
                                           a->PreisAbo.value_or(0), a->PPreis);
    a->zeitraumNetto = money::RoundN(a->einzelNetto * a->Menge, 2);
    // Built on the rounded period amount: 60 per period with four periods a year gives 60 * 4 / 12
    // = 20 a month. At 100 with one period a year the month is 8.33; the subscriptions sheet takes
    // its yearly value from the period amount and so still shows 100, not 99.96.
    a->monatswert = money::RoundN(a->zeitraumNetto * a->spec.PerYear / 12, 2);
    // The billed-until date goes in as read, where a zero date is still possible, so the result is
    // checked for it once more on the next line.
    a->laufzeitende = betriebe::EffectiveTermEnd(a->TermEnd, a->AbgerechnetBis, a->AutoRenew);
    if (a->laufzeitende == "0000-00-00") a->laufzeitende.clear();
    alle.push_back(std::move(a));
  }
}

// Adds invoice figures and open periods to the loaded records. It needs ladeAbos before it and has
// to run before filtern, whose filters for open periods and open items read the values set here.
void exportDaten::ergaenzeAbrechnung() {
  std::unordered_map<int64_t, exportAbo*> index;
  // The raw pointers stay valid because alle owns the records and is not changed in this method.
  for (const auto& a : alle) index[a->ID] = a.get();
  // One query gives the billing state and, for the open periods, every
  // billed period whose invoice stands (drafts included).
  const auto rows = db.query(
      "SELECT i.`subscription_id`, d.`id`, d.`document_number`, d.`document_date`, d.`status`, "
      "COALESCE(di.`line_net`, 0), COALESCE(d.`total_gross`, 0), COALESCE(d.`paid_amount`, 0), i.`period_start`, "
      "i.`period_end` FROM `subscription_invoice_items` i JOIN `subscriptions` s ON s.`id` = i.`subscription_id` "
      "JOIN `documents` d ON d.`id` = i.`document_id` LEFT JOIN `document_items` di ON di.`id` = i.`document_item_id` "
      "WHERE s.`betrieb_id` = ? ORDER BY d.`document_date`, d.`id`",
      {opt.BetriebID});
  std::unordered_map<int64_t, std::vector<Period>> abgerechnet;
  std::set<std::pair<int64_t, int64_t>> gezaehlt;
  for (const auto& r : rows) {
    const int64_t sid = r.get<int64_t>(0);
    auto it = index.find(sid);
    if (it == index.end()) continue;
    exportAbo& a = *it->second;
    const std::string status = zellText(r, 4);
    // A draft already occupies its period, so that period is not listed as open again. A cancelled
    // invoice frees it.
    if (status != "cancelled") abgerechnet[sid].push_back({normalizeDate(r.at(8)), normalizeDate(r.at(9))});
    // From here on only issued invoices count; drafts and cancelled ones add neither amounts nor
    // to the number of invoices.
    if (status == "cancelled" || status == "draft") continue;
    // Summed for each row, before the check for repeated invoices, because each billed period can
    // have its own line on the same invoice.
    a.abgerechnetNetto = money::RoundN(a.abgerechnetNetto + r.get<double>(5), 2);
    const int64_t doc = r.get<int64_t>(1);
    // Number and open amount belong to the whole invoice and are taken once per subscription. An
    // unpaid invoice of 119 gross with two periods of one subscription gives 1 invoice and 119
    // open, not 2 and 238. If it covers two subscriptions, each of them gets the full 119.
    if (!gezaehlt.insert({sid, doc}).second) continue;
    ++a.rechnungen;
    a.letzteRechnung = zellText(r, 2);
    a.letztesRechnungsDat = normalizeDate(r.at(3));
    a.letzterStatus = status;
    // These three states count as settled, whatever difference remains between total and paid
    // amount.
    if (status != "paid" && status != "refunded" && status != "written_off") {
      const double offen = money::RoundN(r.get<double>(6) - r.get<double>(7), 2);
      // The difference is already rounded to cents, so one cent passes and zero does not.
      // Overpayments are negative and don't reduce what is open on other invoices.
      if (offen > 0.004) a.offenePosten = money::RoundN(a.offenePosten + offen, 2);
    }
  }
  // A shared empty list, so that a subscription without billed periods can be passed on by
  // reference like the others.
  static const std::vector<Period> keine;
  for (const auto& a : alle) {
    // Expired and paused subscriptions keep an empty list. Cancelled ones are still walked and end
    // at the limit of their term.
    if (a->Status == "ausgelaufen" || a->Status == "pausiert") continue;
    auto it = abgerechnet.find(a->ID);
    a->offeneZeitraeume = offeneZeitraeumeAus(a->Beginn, a->key, a->Vorlauf, a->TermEnd, a->AbgerechnetBis,
                                              a->AutoRenew, it == abgerechnet.end() ? keine : it->second, stichtag);
  }
}

// Copies the matching records from alle to abos and keeps their order. Values within one list
// option are alternatives, while the different options must all hold. alle remains complete for
// the figures per product and category.
void exportDaten::filtern() {
  std::set<int64_t> faellig;
  if (opt.NurFaellig) {
    // A failure here is logged and does not end the export. The set then stays empty, so the due
    // filter lets no subscription through.
    try {
      for (int64_t id : DueSubscriptionIds(db, opt.BetriebID, stichtag)) faellig.insert(id);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Abo-Export: fällige Abos nicht ermittelt: ") + e.what());
    }
  }
  const std::string suche = zeichen::klein(trim(opt.Suche));
  for (const auto& a : alle) {
    // The rhythm is compared by the normalised key, not by the text stored with the subscription,
    // so one that takes its rhythm from the product is found too.
    if (!enthaeltText(opt.Status, a->Status) || !enthaeltZahl(opt.Produkte, a->ProduktID) ||
        !enthaeltZahl(opt.Kategorien, a->KategorieID) || !enthaeltZahl(opt.Kunden, a->KundeID) ||
        !enthaeltText(opt.Zahlungsarten, a->Zahlungsart) || !enthaeltText(opt.Trigger, a->Trigger) ||
        !enthaeltText(opt.Rhythmen, a->key))
      continue;
    // Three states: "1" wants it set, "0" wants it unset, and any other text switches the filter
    // off. The own-price filter below works alike.
    if ((opt.AutoRenew == "1" && !a->AutoRenew) || (opt.AutoRenew == "0" && a->AutoRenew)) continue;
    if ((opt.EigenerPreis == "1" && !a->PreisAbo) || (opt.EigenerPreis == "0" && a->PreisAbo)) continue;
    // A subscription without an end of term has an empty date there and drops out as soon as a
    // bound for the end is given; the same holds for the cancellation date.
    if (!imBereich(a->Beginn, opt.BeginnVon, opt.BeginnBis) || !imBereich(a->Bestellt, opt.BestelltVon, opt.BestelltBis) ||
        !imBereich(a->AbgerechnetBis, opt.AbgerechnetVon, opt.AbgerechnetBis) ||
        !imBereich(a->laufzeitende, opt.EndeVon, opt.EndeBis) ||
        !imBereich(a->GekuendigtAm, opt.GekuendigtVon, opt.GekuendigtBis))
      continue;
    if (opt.NurOffeneZeitraeume && a->offeneZeitraeume.empty()) continue;
    if (opt.NurOffenePosten && a->offenePosten < 0.005) continue;
    if (opt.NurFaellig && !faellig.count(a->ID)) continue;
    if (!suche.empty()) {
      // One lower-case text made of the searchable fields. As they are joined by blanks, a search
      // for first and last name together matches, and a company is also found by the person stored
      // with it.
      const std::string heu = zeichen::klein(a->Nummer + " " + a->PNr + " " + a->PName + " " + a->KNr + " " +
                                               a->kundenname() + " " + a->KVorname + " " + a->KNachname + " " +
                                               a->KEmail + " " + a->Notiz);
      if (heu.find(suche) == std::string::npos) continue;
    }
    abos.push_back(a);
  }
}

// Picks one billing and one delivery address per customer, once per export. The marker is set
// before the query, so after a failure later calls return at once and lookups give blank
// addresses.
void exportDaten::ladeAnschriften() {
  if (anschriften) return;
  anschriften.emplace();
  // Default addresses come first, then the lowest id, so the first match per customer below is the
  // preferred one.
  const auto rows = db.query(
      "SELECT `customer_id`, `address_type`, `company`, `first_name`, `last_name`, `street`, `house_number`, "
      "`zip_code`, `city`, `state`, `country`, `phone` FROM `customer_addresses` WHERE `customer_id` IN (SELECT "
      "`customer_id` FROM `subscriptions` WHERE `betrieb_id` = ?) ORDER BY `customer_id`, `is_default` DESC, `id`",
      {opt.BetriebID});
  struct kandidat {
    std::string typ;
    int rangLf = 1;
    anschrift a;
  };
  std::map<int64_t, std::vector<kandidat>> jeKunde;
  for (const auto& r : rows) {
    kandidat k;
    k.typ = zellText(r, 1);
    k.rangLf = k.typ == "shipping" ? 0 : 1;
    // Filled by position: the columns from company to phone must stay in the order of the fields
    // of anschrift.
    k.a = {zellText(r, 2), zellText(r, 3), zellText(r, 4), zellText(r, 5), zellText(r, 6), zellText(r, 7), zellText(r, 8), zellText(r, 9),
           zellText(r, 10), zellText(r, 11)};
    jeKunde[r.get<int64_t>(0)].push_back(std::move(k));
  }
  for (auto& [kunde, liste] : jeKunde) {
    auto& eintrag = (*anschriften)[kunde];
    for (const auto& k : liste)
      if (k.typ == "billing" || k.typ == "both") {
        eintrag["rechnung"] = k.a;
        break;
      }
    // Puts pure delivery addresses ahead of those marked "both". The sort is stable, so the
    // default still comes first within each group: a "shipping" address that is not the default
    // beats a "both" address that is.
    std::stable_sort(liste.begin(), liste.end(), [](const kandidat& x, const kandidat& y) { return x.rangLf < y.rangLf; });
    for (const auto& k : liste)
      if (k.typ == "shipping" || k.typ == "both") {
        eintrag["lieferung"] = k.a;
        break;
      }
    // Without a delivery address the goods go to the billing address. The reverse does not happen:
    // a customer with only a "shipping" address has no billing address.
    if (!eintrag.count("lieferung") && eintrag.count("rechnung")) eintrag["lieferung"] = eintrag["rechnung"];
  }
}

// Returns a blank address if nothing was loaded, the customer is unknown or the kind is missing,
// so callers can use the fields without a check.
anschrift exportDaten::anschriftVon(int64_t kundeID, const std::string& art) const {
  if (!anschriften) return {};
  auto it = anschriften->find(kundeID);
  if (it == anschriften->end()) return {};
  auto jt = it->second.find(art);
  return jt == it->second.end() ? anschrift{} : jt->second;
}

// Falls back to the key if there is no label or an empty one; that also covers the case in which
// the payment methods could not be loaded.
std::string exportDaten::zahlartText(const std::string& key) const {
  auto it = zahlarten.find(key);
  return it != zahlarten.end() && !it->second.empty() ? it->second : key;
}

// --- subscriptions sheet ------------------------------------------------------------

namespace {

struct Spalte {
  const char* gruppe;  // "" for the core columns
  const char* kopf;
  double breite;
};

// Columns of the subscriptions sheet from left to right. blattAbos lists its cells in this same
// order and pairs them by index, so a column added, moved or removed here needs the same change
// there; otherwise values end up under the wrong heading.
const std::vector<Spalte>& aboSpalten() {
  static const std::vector<Spalte> s = {
      {"", "Abo-Nr.", 16},
      {"", "Status", 11},
      {"", "Kunden-Nr.", 12},
      {"", "Kunde", 28},
      {"anschrift", "Firma", 14},
      {"anschrift", "Anrede", 14},
      {"anschrift", "Titel", 14},
      {"anschrift", "Vorname", 14},
      {"anschrift", "Nachname", 14},
      {"anschrift", "Straße", 22},
      {"anschrift", "Hausnr.", 8},
      {"anschrift", "PLZ", 8},
      {"anschrift", "Ort", 18},
      {"anschrift", "Land", 6},
      {"kontakt", "E-Mail", 26},
      {"kontakt", "Rechnungs-E-Mail", 26},
      {"kontakt", "Telefon", 16},
      {"kontakt", "Mobil", 16},
      {"kontakt", "USt-IdNr.", 15},
      {"", "Abo-Produkt-Nr.", 15},
      {"", "Abo-Produkt", 28},
      {"", "Kategorie", 18},
      {"", "Rhythmus", 14},
      {"", "Menge", 8},
      {"preise", "Einzelpreis netto", 13},
      {"preise", "individueller Preis", 10},
      {"preise", "USt %", 7},
      {"preise", "je Zeitraum netto", 13},
      {"preise", "je Zeitraum brutto", 13},
      {"preise", "Monatswert netto", 13},
      {"preise", "Jahreswert netto", 13},
      {"", "Bestelldatum", 12},
      {"", "Beginn", 12},
      {"", "abgerechnet bis", 12},
      {"laufzeit", "Laufzeitende", 12},
      {"laufzeit", "autom. Verlängerung", 10},
      {"laufzeit", "gekündigt am", 12},
      {"laufzeit", "Kündigung wirksam", 12},
      {"", "Zahlungsart", 18},
      {"", "Aktivierung", 18},
      {"abrechnung", "Abrechnungszeitpunkt", 16},
      {"abrechnung", "Rechnungen", 9},
      {"abrechnung", "abgerechnet netto", 13},
      {"abrechnung", "letzte Rechnung", 16},
      {"abrechnung", "vom", 12},
      {"abrechnung", "Status letzte Rechnung", 14},
      {"abrechnung", "offene Posten brutto", 13},
      {"abrechnung", "offene Zeiträume", 9},
      {"abrechnung", "offen netto", 13},
      {"notizen", "Notiz", 40},
      {"", "angelegt am", 16},
  };
  return s;
}

// Core columns are always shown, and an empty selection shows each group instead of none.
bool gruppeAn(const std::vector<std::string>& spalten, const std::string& gruppe) {
  return gruppe.empty() || spalten.empty() || std::find(spalten.begin(), spalten.end(), gruppe) != spalten.end();
}

// Adds heading and width together, so both lists keep the same length for SchreibeODS.
void kopfSetzen(ExportBlatt& b, const std::vector<std::pair<std::string, double>>& kopf) {
  for (const auto& [t, w] : kopf) {
    b.Kopf.push_back(t);
    b.Breiten.push_back(w);
  }
}

}  // namespace

// One row per filtered subscription. Each row is first built in full and then reduced to the
// chosen columns, so the cell list needs no conditions of its own.
ExportBlatt exportDaten::blattAbos() {
  try {
    // Without addresses the sheet is still useful, so a failure is logged and the address columns
    // stay blank.
    ladeAnschriften();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Export: Anschriften nicht geladen: ") + e.what());
  }
  ExportBlatt b;
  b.Name = "Abonnements";
  const auto& spalten = aboSpalten();
  // One flag per column, used for the heading and for the cells alike, so both leave out the same
  // columns.
  std::vector<bool> an;
  for (const auto& s : spalten) {
    an.push_back(gruppeAn(opt.Spalten, s.gruppe));
    if (an.back()) {
      b.Kopf.push_back(s.kopf);
      b.Breiten.push_back(s.breite);
    }
  }
  for (const auto& ap : abos) {
    const exportAbo& a = *ap;
    const anschrift re = anschriftVon(a.KundeID, "rechnung");
    const double offenZahl = double(a.offeneZeitraeume.size());
    // Unit prices keep four decimals and amounts two. Gross is worked out from the rounded net
    // amount of the period: 20.00 at 19 % gives 23.80. Open net is the number of open periods
    // times that net amount, so 3 periods of 20.00 give 60.00.
    std::vector<ExportWert> alleZellen = {
        a.Nummer,
        statusText(a.Status),
        a.KNr,
        a.kundenname(),
        a.KFirma,
        a.KAnrede,
        a.KTitel,
        a.KVorname,
        a.KNachname,
        re.Strasse,
        re.Hausnummer,
        re.PLZ,
        re.Ort,
        re.Land,
        a.KEmail,
        a.KRechnungsEmail,
        a.KTelefon,
        a.KMobil,
        a.KUstID,
        a.PNr,
        a.PName,
        a.KatName,
        a.spec.Label,
        menge(a.Menge),
        odswriter::Decimal{a.einzelNetto, 4},
        jaNein(a.PreisAbo.has_value()),
        odswriter::Decimal{a.PSteuer, 2},
        betrag(a.zeitraumNetto),
        betrag(a.zeitraumNetto * (1 + a.PSteuer / 100)),
        betrag(a.monatswert),
        betrag(a.zeitraumNetto * a.spec.PerYear),
        datum(a.Bestellt),
        datum(a.Beginn),
        datum(a.AbgerechnetBis),
        datum(a.laufzeitende),
        jaNein(a.AutoRenew),
        datum(a.GekuendigtAm),
        datum(a.KuendigungWirksam),
        zahlartText(a.Zahlungsart),
        triggerText(a.Trigger),
        vorlaufText(a.Vorlauf),
        a.rechnungen,
        betrag(a.abgerechnetNetto),
        a.letzteRechnung,
        datum(a.letztesRechnungsDat),
        a.letzterStatus.empty() ? std::string() : i18n::Label("document.status", a.letzterStatus),
        betrag(a.offenePosten),
        int64_t(a.offeneZeitraeume.size()),
        betrag(offenZahl * a.zeitraumNetto),
        a.Notiz,
        zeitpunkt(a.Angelegt),
    };
    std::vector<ExportWert> zeile;
    zeile.reserve(b.Kopf.size());
    // The cells are moved out, which is fine because the full row is built anew for the next
    // subscription.
    for (size_t i = 0; i < alleZellen.size(); ++i)
      if (an[i]) zeile.push_back(std::move(alleZellen[i]));
    b.Zeilen.push_back(std::move(zeile));
  }
  return b;
}

// --- products and categories ---------------------------------------------------------

namespace {

struct produktKennzahl {
  int64_t gesamt = 0, laufend = 0, aktiv = 0;
  double menge = 0, monat = 0;
};

// Counts per product. Running and quantity include paused subscriptions, the monthly value does
// not; ended ones appear only in the total.
std::map<int64_t, produktKennzahl> kennzahlenJeProdukt(const std::vector<std::shared_ptr<exportAbo>>& alle) {
  std::map<int64_t, produktKennzahl> out;
  for (const auto& a : alle) {
    auto& k = out[a->ProduktID];
    ++k.gesamt;
    if (a->laufend()) {
      ++k.laufend;
      k.menge += a->Menge;
    }
    if (a->Status == "aktiv") ++k.aktiv;
    if (a->umsatzwirksam()) k.monat += a->monatswert;
  }
  return out;
}

}  // namespace

// Lists the products themselves, also those without a subscription. The figures come from alle, so
// filters on subscriptions such as status or start date don't change them; only the product state,
// product and category options limit the rows.
ExportBlatt exportDaten::blattProdukte() {
  const auto rows = db.query(
      "SELECT p.`id`, p.`article_number`, p.`name`, p.`short_description`, p.`description`, p.`type`, "
      "COALESCE(p.`category_id`, 0), k.`name`, p.`price_net`, p.`tax_rate`, p.`billing_period`, "
      "COALESCE(p.`duration_months`, 0), COALESCE(p.`notice_period_days`, 0), COALESCE(p.`min_term_periods`, 0), "
      "a.`account_number`, a.`name`, p.`start_date_rule`, p.`start_day`, p.`non_renewable`, p.`is_active`, "
      "p.`created_at` FROM `subscription_products` p LEFT JOIN `subscription_product_categories` k ON k.`id` = "
      "p.`category_id` LEFT JOIN `chart_of_accounts` a ON a.`id` = p.`revenue_account_id` WHERE p.`betrieb_id` = ? "
      "ORDER BY p.`article_number`, p.`id`",
      {opt.BetriebID});
  const auto kz = kennzahlenJeProdukt(alle);
  ExportBlatt b;
  b.Name = "Abo-Produkte";
  kopfSetzen(b, {{"Abo-Produkt-Nr.", 15},
                 {"Bezeichnung", 28},
                 {"Kurzbeschreibung", 32},
                 {"Beschreibung", 40},
                 {"Typ", 10},
                 {"Kategorie", 18},
                 {"Preis netto", 12},
                 {"USt %", 7},
                 {"Preis brutto", 12},
                 {"Rhythmus", 14},
                 {"Laufzeit (Monate)", 9},
                 {"Kündigungsfrist (Tage)", 10},
                 {"Mindestlaufzeit (Zeiträume)", 10},
                 {"Erlöskonto", 10},
                 {"Erlöskonto Bezeichnung", 24},
                 {"Abo-Beginn", 24},
                 {"nicht verlängerbar", 10},
                 {"aktiv", 7},
                 {"Abos gesamt", 9},
                 {"Abos laufend", 9},
                 {"Abos aktiv", 9},
                 {"Menge laufend", 9},
                 {"Monatswert netto", 13},
                 {"Jahreswert netto", 13},
                 {"angelegt am", 16}});
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    const bool aktiv = r.get<int64_t>(19) == 1;
    // Any other value of the option, such as an empty one, shows active and inactive products.
    if ((opt.ProduktStatus == "aktiv" && !aktiv) || (opt.ProduktStatus == "inaktiv" && aktiv)) continue;
    if (!enthaeltZahl(opt.Produkte, id) || !enthaeltZahl(opt.Kategorien, r.get<int64_t>(6))) continue;
    produktKennzahl k;
    // A product without subscriptions is not in the map and keeps the zeros of a new record.
    if (auto it = kz.find(id); it != kz.end()) k = it->second;
    std::string rhythmus = zellText(r, 10);
    if (rhythmus == "half_year") rhythmus = "halfyear";
    const double preis = r.get<double>(8), steuer = r.get<double>(9);
    const int64_t dauer = r.get<int64_t>(11);
    const auto starttag = r.opt<int64_t>(17);
    // The first argument of PeriodKeyFor is empty, as there is no subscription with a rhythm of
    // its own here. The start day is passed with a flag, so that a missing day is not shown as day
    // 0.
    b.Zeilen.push_back({zellText(r, 1), zellText(r, 2), zellText(r, 3), zellText(r, 4), zellText(r, 5), zellText(r, 7),
                        odswriter::Decimal{preis, 4}, odswriter::Decimal{steuer, 2}, betrag(preis * (1 + steuer / 100)),
                        PeriodSpecFor(PeriodKeyFor("", rhythmus, dauer)).Label, dauer, r.get<int64_t>(12),
                        r.get<int64_t>(13), zellText(r, 14), zellText(r, 15),
                        startregelText(zellText(r, 16), starttag.value_or(0), starttag.has_value()),
                        jaNein(r.get<int64_t>(18) == 1), jaNein(aktiv), k.gesamt, k.laufend, k.aktiv, menge(k.menge),
                        betrag(k.monat), betrag(k.monat * 12), zeitpunkt(datumZeit(r.at(20)))});
  }
  return b;
}

// Counts products and subscriptions per category in two passes over the same records. Like the
// product sheet it uses alle, so only the category filter limits the rows.
ExportBlatt exportDaten::blattKategorien() {
  struct kat {
    int64_t id = 0, sort = 0;
    std::string name;
    int64_t produkte = 0, aktiveProdukte = 0, laufend = 0, gesamt = 0;
    double monat = 0;
  };
  std::vector<kat> liste;
  // Holds positions instead of pointers, because the list still grows while the index is being
  // filled.
  std::map<int64_t, size_t> index;
  for (const auto& r : db.query("SELECT `id`, `name`, COALESCE(`sort`, 0) FROM `subscription_product_categories` "
                                "WHERE `betrieb_id` = ? ORDER BY COALESCE(`sort`, 0), `name`",
                                {opt.BetriebID})) {
    kat k;
    k.id = r.get<int64_t>(0);
    k.name = zellText(r, 1);
    k.sort = r.get<int64_t>(2);
    index[k.id] = liste.size();
    liste.push_back(std::move(k));
  }
  kat ohne;
  ohne.name = "(ohne Kategorie)";
  // Finds the record to count in; id 0 and ids not among the categories of this business go to the
  // record without a category. It returns a reference, so the list must not grow during counting.
  auto von = [&](int64_t id) -> kat& {
    auto it = index.find(id);
    return it == index.end() ? ohne : liste[it->second];
  };
  for (const auto& r : db.query("SELECT COALESCE(`category_id`, 0), `is_active` FROM `subscription_products` WHERE "
                                "`betrieb_id` = ?",
                                {opt.BetriebID})) {
    kat& k = von(r.get<int64_t>(0));
    ++k.produkte;
    if (r.get<int64_t>(1) == 1) ++k.aktiveProdukte;
  }
  for (const auto& a : alle) {
    kat& k = von(a->KategorieID);
    ++k.gesamt;
    if (a->laufend()) ++k.laufend;
    if (a->umsatzwirksam()) k.monat += a->monatswert;
  }
  // Appended after counting, since the list receives a copy. The row appears only if there are
  // products without a category.
  const bool mitOhne = ohne.produkte > 0;
  if (mitOhne) liste.push_back(ohne);
  ExportBlatt b;
  b.Name = "Kategorien";
  kopfSetzen(b, {{"Kategorie", 28},
                 {"Sortierung", 10},
                 {"Abo-Produkte", 12},
                 {"davon aktiv", 10},
                 {"Abos gesamt", 10},
                 {"Abos laufend", 10},
                 {"Monatswert netto", 14},
                 {"Jahreswert netto", 14}});
  for (size_t i = 0; i < liste.size(); ++i) {
    const kat& k = liste[i];
    // The row without a category has id 0, so a selection of categories hides it unless 0 is among
    // them.
    if (!enthaeltZahl(opt.Kategorien, k.id)) continue;
    // Recognised by being the last row; its sort cell stays blank, as it has no stored sort value.
    const bool istOhne = mitOhne && i + 1 == liste.size();
    b.Zeilen.push_back({k.name, istOhne ? ExportWert(std::string()) : ExportWert(k.sort), k.produkte, k.aktiveProdukte,
                        k.gesamt, k.laufend, betrag(k.monat), betrag(k.monat * 12)});
  }
  return b;
}

// --- billed periods, open periods, history ------------------------------------------------

namespace {

// Reduces the document states to the four groups of the filter. Refunded and written off count as
// "bezahlt", matching the states that ergaenzeAbrechnung treats as settled; any state not named
// here is "offen".
std::string belegstatusGruppe(const std::string& s) {
  if (s == "paid" || s == "refunded" || s == "written_off") return "bezahlt";
  if (s == "draft") return "entwurf";
  if (s == "cancelled") return "storniert";
  return "offen";
}

// Built from the filtered list by the callers, so a failed lookup also means that the row is
// filtered out. The pointers hold only as long as that list keeps its records.
std::unordered_map<int64_t, const exportAbo*> nachID(const std::vector<std::shared_ptr<exportAbo>>& abos) {
  std::unordered_map<int64_t, const exportAbo*> m;
  for (const auto& a : abos) m[a->ID] = a.get();
  return m;
}

}  // namespace

// One row per billed period, with drafts and cancelled invoices included. The totals of the
// document are repeated on each of its rows, so these columns must not be added up over periods
// that share an invoice.
ExportBlatt exportDaten::blattRechnungen() {
  const auto index = nachID(abos);
  const auto rows = db.query(
      "SELECT i.`subscription_id`, i.`period_start`, i.`period_end`, d.`document_number`, d.`document_date`, "
      "d.`due_date`, d.`status`, COALESCE(di.`line_net`, 0), COALESCE(di.`line_tax`, 0), COALESCE(di.`line_gross`, 0), "
      "d.`total_gross`, COALESCE(d.`paid_amount`, 0), d.`payment_method` FROM `subscription_invoice_items` i JOIN "
      "`subscriptions` s ON s.`id` = i.`subscription_id` JOIN `documents` d ON d.`id` = i.`document_id` LEFT JOIN "
      "`document_items` di ON di.`id` = i.`document_item_id` WHERE s.`betrieb_id` = ? ORDER BY i.`period_start`, "
      "s.`subscription_number`, d.`id`",
      {opt.BetriebID});
  ExportBlatt b;
  b.Name = "Abgerechnete Zeiträume";
  kopfSetzen(b, {{"Abo-Nr.", 16},
                 {"Kunden-Nr.", 12},
                 {"Kunde", 26},
                 {"Abo-Produkt-Nr.", 15},
                 {"Abo-Produkt", 26},
                 {"Zeitraum von", 12},
                 {"Zeitraum bis", 12},
                 {"Beleg-Nr.", 16},
                 {"Belegdatum", 12},
                 {"fällig am", 12},
                 {"Belegstatus", 13},
                 {"Position netto", 12},
                 {"Position USt", 12},
                 {"Position brutto", 12},
                 {"Beleg brutto", 12},
                 {"Beleg bezahlt", 12},
                 {"Beleg offen", 12},
                 {"Zahlungsart", 18}});
  for (const auto& r : rows) {
    auto it = index.find(r.get<int64_t>(0));
    if (it == index.end()) continue;
    const exportAbo& a = *it->second;
    const std::string von = normalizeDate(r.at(1));
    // The start of the period decides; a period that begins before the range and reaches into it
    // is left out.
    if (!imBereich(von, opt.LeistungVon, opt.LeistungBis)) continue;
    const std::string status = zellText(r, 6);
    if (!enthaeltText(opt.Belegstatus, belegstatusGruppe(status))) continue;
    const double brutto = r.get<double>(10), bezahlt = r.get<double>(11);
    // Drafts and cancelled invoices owe nothing. Otherwise the sign is kept: 119 billed and 120
    // paid shows -1.
    const double offen = status == "cancelled" || status == "draft" ? 0 : money::RoundN(brutto - bezahlt, 2);
    b.Zeilen.push_back({a.Nummer, a.KNr, a.kundenname(), a.PNr, a.PName, datum(von), datum(normalizeDate(r.at(2))),
                        zellText(r, 3), datum(normalizeDate(r.at(4))), datum(normalizeDate(r.at(5))),
                        i18n::Label("document.status", status), betrag(r.get<double>(7)), betrag(r.get<double>(8)),
                        betrag(r.get<double>(9)), betrag(brutto), betrag(bezahlt), betrag(offen),
                        zahlartText(zellText(r, 12))});
  }
  return b;
}

// Spreads the open periods found in ergaenzeAbrechnung into one row each. Each row has the full
// amount of a period, and the key date is repeated so that a row can be read by itself.
ExportBlatt exportDaten::blattOffen() {
  ExportBlatt b;
  b.Name = "Offene Zeiträume";
  kopfSetzen(b, {{"Abo-Nr.", 16},
                 {"Status", 11},
                 {"Kunden-Nr.", 12},
                 {"Kunde", 26},
                 {"Abo-Produkt-Nr.", 15},
                 {"Abo-Produkt", 26},
                 {"Zeitraum von", 12},
                 {"Zeitraum bis", 12},
                 {"Menge", 8},
                 {"Einzelpreis netto", 13},
                 {"Betrag netto", 12},
                 {"USt %", 7},
                 {"Betrag brutto", 12},
                 {"Zahlungsart", 18},
                 {"Stichtag", 12}});
  for (const auto& ap : abos) {
    const exportAbo& a = *ap;
    for (const auto& p : a.offeneZeitraeume)
      b.Zeilen.push_back({a.Nummer, statusText(a.Status), a.KNr, a.kundenname(), a.PNr, a.PName, datum(p.Start),
                          datum(p.End), menge(a.Menge), odswriter::Decimal{a.einzelNetto, 4}, betrag(a.zeitraumNetto),
                          odswriter::Decimal{a.PSteuer, 2}, betrag(a.zeitraumNetto * (1 + a.PSteuer / 100)),
                          zahlartText(a.Zahlungsart), datum(stichtag)});
  }
  return b;
}

ExportBlatt exportDaten::blattVerlauf() {
  const auto index = nachID(abos);
  const auto rows = db.query(
      "SELECT h.`subscription_id`, h.`created_at`, h.`action`, h.`details`, d.`document_number`, "
      "COALESCE(u.`display_name`, u.`username`) FROM `subscription_history` h JOIN `subscriptions` s ON s.`id` = "
      "h.`subscription_id` LEFT JOIN `documents` d ON d.`id` = h.`document_id` LEFT JOIN `users` u ON u.`id` = "
      "h.`created_by` WHERE s.`betrieb_id` = ? ORDER BY h.`created_at`, h.`id`",
      {opt.BetriebID});
  ExportBlatt b;
  b.Name = "Abo-Verlauf";
  kopfSetzen(b, {{"Zeitpunkt", 16},
                 {"Abo-Nr.", 16},
                 {"Kunden-Nr.", 12},
                 {"Kunde", 26},
                 {"Abo-Produkt", 26},
                 {"Aktion", 14},
                 {"Details", 60},
                 {"Beleg-Nr.", 16},
                 {"Benutzer", 16}});
  for (const auto& r : rows) {
    auto it = index.find(r.get<int64_t>(0));
    if (it == index.end()) continue;
    const exportAbo& a = *it->second;
    const std::string zeit = datumZeit(r.at(1));
    // Only the ten characters of the date are compared. With the time attached, "2026-01-31 10:20"
    // would sort after the bound "2026-01-31", and the last day of the range would be lost.
    if (!imBereich(zeit.substr(0, 10), opt.VerlaufVon, opt.VerlaufBis)) continue;
    b.Zeilen.push_back({zeitpunkt(zeit), a.Nummer, a.KNr, a.kundenname(), a.PName, zellText(r, 2), zellText(r, 3), zellText(r, 4),
                        zellText(r, 5)});
  }
  return b;
}

// --- key figures ----------------------------------------------------------------------

namespace {

struct summe {
  int64_t abos = 0, wirksam = 0, zeitraeume = 0;
  double menge = 0, monat = 0, offen = 0, op = 0;
  // Number, quantity, open periods and open items count for each status; the monthly value and the
  // number behind it only for active and open subscriptions.
  void add(const exportAbo& a) {
    ++abos;
    menge += a.Menge;
    if (a.umsatzwirksam()) {
      ++wirksam;
      monat += a.monatswert;
    }
    const auto n = int64_t(a.offeneZeitraeume.size());
    zeitraeume += n;
    offen += double(n) * a.zeitraumNetto;
    op += a.offenePosten;
  }
};

double round3(double x) { return std::floor(x * 1000 + 0.5) / 1000; }

}  // namespace

// Goes once over the filtered subscriptions and adds each to the total, to its status and to one
// entry of each grouping, so every grouping adds up to the total row. The maps sort the entries by
// their text.
ExportBlatt exportDaten::blattKennzahlen() {
  ExportBlatt b;
  b.Name = "Kennzahlen";
  kopfSetzen(b, {{"Auswertung", 16},
                 {"Wert", 30},
                 {"Abos", 9},
                 {"davon umsatzwirksam", 12},
                 {"Menge", 9},
                 {"Monatswert netto", 14},
                 {"Jahreswert netto", 14},
                 {"offene Zeiträume", 10},
                 {"offen netto", 13},
                 {"offene Posten brutto", 14}});
  auto zeile = [&](const std::string& was, const std::string& wert, const summe& s) {
    b.Zeilen.push_back({was, wert, s.abos, s.wirksam, menge(round3(s.menge)), betrag(s.monat), betrag(12 * s.monat),
                        s.zeitraeume, betrag(s.offen), betrag(s.op)});
  };
  summe gesamt;
  std::map<std::string, summe> status;
  // The groupings after the status, each sorted by its text.
  const std::vector<std::string> titel = {"Abo-Produkt", "Kategorie", "Zahlungsart", "Rhythmus", "Aktivierung",
                                          "Beginn (Jahr)"};
  // Parallel to the titles: the fixed numbers 0 to 5 in the loop follow their order, so a new
  // title needs its own add at the matching index.
  std::vector<std::map<std::string, summe>> gruppen(titel.size());
  for (const auto& ap : abos) {
    const exportAbo& a = *ap;
    gesamt.add(a);
    status[a.Status].add(a);
    gruppen[0][trim(a.PNr + " " + a.PName)].add(a);
    gruppen[1][a.KatName.empty() ? std::string("(ohne Kategorie)") : a.KatName].add(a);
    gruppen[2][zahlartText(a.Zahlungsart)].add(a);
    gruppen[3][a.spec.Label].add(a);
    gruppen[4][triggerText(a.Trigger)].add(a);
    // The year is the first four characters: "2026-01-31" counts under "2026".
    gruppen[5][a.Beginn.size() < 4 ? std::string("(ohne)") : a.Beginn.substr(0, 4)].add(a);
  }
  zeile("Gesamt", "Stichtag " + formatDateDE(stichtag), gesamt);
  // A fixed order instead of the alphabetical one of the map. A status without subscriptions gets
  // no row, and find avoids creating an empty entry.
  for (const char* s : {"aktiv", "offen", "pausiert", "gekuendigt", "ausgelaufen"})
    if (auto it = status.find(s); it != status.end()) zeile("Status", statusText(s), it->second);
  for (size_t i = 0; i < titel.size(); ++i)
    for (const auto& [wert, s] : gruppen[i]) zeile(titel[i], wert, s);
  return b;
}

// --- the run and the workbook ------------------------------------------------------------

std::vector<ExportBlatt> BaueExport(const db::DB& db, const ExportOptionen& opt) {
  if (opt.BetriebID < 1) throw Invalid("kein Betrieb gewählt");
  if (opt.Blaetter.empty()) throw Invalid("bitte mindestens ein Tabellenblatt auswählen");
  // Filled by position. The empty optional marks the addresses as not loaded yet, so they are
  // fetched only when a sheet asks for them.
  exportDaten d{db, opt, {}, {}, {}, std::nullopt, {}};
  const std::string st = trim(opt.Stichtag);
  // An empty or invalid key date is replaced by today.
  d.stichtag = betriebe::istDatum(st) ? st : uhr::heuteISO();
  // Labels are a nicety: if they cannot be loaded, the export goes on and shows the keys of the
  // payment methods.
  try {
    for (const auto& m : betriebe::PaymentMethodRepository(db).List(opt.BetriebID)) d.zahlarten[m.MethodKey] = m.Label;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Export: Zahlungsarten nicht geladen: ") + e.what());
  }
  // The order is fixed: billing state needs the loaded records, and the filter needs the open
  // periods and open items from the billing state.
  d.ladeAbos();
  d.ergaenzeAbrechnung();
  d.filtern();
  // As a set, the selection loses its own order and any repeated key; a key selected twice gives
  // one sheet.
  const std::set<std::string> gewaehlt(opt.Blaetter.begin(), opt.Blaetter.end());
  std::vector<ExportBlatt> out;
  for (const auto& art : ExportBlaetter()) {
    if (!gewaehlt.count(art.Key)) continue;
    try {
      if (art.Key == "abos") out.push_back(d.blattAbos());
      else if (art.Key == "versand") for (auto& b : d.blaetterVersand()) out.push_back(std::move(b));
      else if (art.Key == "kunden") for (auto& b : d.blaetterKunden()) out.push_back(std::move(b));
      else if (art.Key == "produkte") out.push_back(d.blattProdukte());
      else if (art.Key == "kategorien") out.push_back(d.blattKategorien());
      else if (art.Key == "rechnungen") out.push_back(d.blattRechnungen());
      else if (art.Key == "offen") out.push_back(d.blattOffen());
      else if (art.Key == "verlauf") out.push_back(d.blattVerlauf());
      else if (art.Key == "kennzahlen") out.push_back(d.blattKennzahlen());
    } catch (...) {
      // The title tells the user which sheet failed. One failing sheet ends the whole export, so
      // no incomplete workbook is delivered.
      rethrowWrapped(art.Titel);
    }
  }
  // Reached if the selection held only unknown keys or the chosen sheets returned nothing.
  if (out.empty()) throw Invalid("bitte mindestens ein Tabellenblatt auswählen");
  eindeutigeBlattnamen(out);
  return out;
}

// Writes the sheets into a workbook and returns its bytes. The names must already be unique,
// because cells, styles and widths are addressed through them.
std::string SchreibeODS(const std::vector<ExportBlatt>& blaetter) {
  auto f = odswriter::NewFile();
  const int fett = f.NewStyle(odswriter::Style{odswriter::Font{true}});
  for (size_t i = 0; i < blaetter.size(); ++i) {
    const ExportBlatt& b = blaetter[i];
    // A new workbook already has one sheet named "Sheet1". The first one takes it over by
    // renaming, so that no empty sheet remains; the others are added.
    if (i == 0) f.SetSheetName("Sheet1", b.Name);
    else f.NewSheet(b.Name);
    // Cell names count from 1 and the list from 0, so column k becomes k + 1. Row 1 holds the
    // headings.
    for (size_t k = 0; k < b.Kopf.size(); ++k) f.SetCellValue(b.Name, odswriter::CellName(int64_t(k) + 1, 1), b.Kopf[k]);
    if (!b.Kopf.empty()) f.SetCellStyle(b.Name, "A1", odswriter::CellName(int64_t(b.Kopf.size()), 1), fett);
    for (size_t z = 0; z < b.Zeilen.size(); ++z) {
      const auto& zeile = b.Zeilen[z];
      for (size_t k = 0; k < zeile.size(); ++k) {
        // The data begins below the headings: the first record, z = 0, goes to row 2.
        const std::string ref = odswriter::CellName(int64_t(k) + 1, int64_t(z) + 2);
        // Writes each cell by the type it holds, so numbers and dates stay values and don't become
        // text.
        std::visit(
            [&](const auto& v) {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, std::string>) {
                // Text with line breaks, such as a note, is written as separate lines of one cell.
                if (v.find('\n') != std::string::npos) {
                  std::vector<odswriter::TextLine> zeilen;
                  for (auto& t : split(v, '\n')) zeilen.push_back({t, ""});
                  f.SetCellLines(b.Name, ref, zeilen);
                } else {
                  f.SetCellValue(b.Name, ref, v);
                }
              } else if constexpr (std::is_same_v<T, int64_t>) {
                // On 64-bit Linux int64_t is long, a type different from long long; the cast names
                // the integer type for the call explicitly.
                f.SetCellValue(b.Name, ref, static_cast<long long>(v));
              } else {
                f.SetCellValue(b.Name, ref, v);
              }
            },
            zeile[k]);
      }
    }
    for (size_t k = 0; k < b.Breiten.size(); ++k) {
      const std::string spalte = odswriter::ColumnName(int64_t(k) + 1);
      f.SetColWidth(b.Name, spalte, spalte, b.Breiten[k]);
    }
    if (!b.Kopf.empty()) {
      // The range covers the headings and the data: with 3 records it ends in row 4, without any
      // in row 1.
      f.SetAutoFilter(b.Name, "A1",
                      odswriter::CellName(int64_t(b.Kopf.size()), int64_t(std::max<size_t>(b.Zeilen.size() + 1, 1))));
      f.FreezeRows(b.Name, 1);
    }
  }
  return f.WriteToBuffer();
}

}  // namespace kh::subscriptions
