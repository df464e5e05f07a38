// The list exports of the export page: the filter and its conditions, the
// dispatcher, the shared cell and label helpers, and the ledger and
// document lists (bookings, chart of accounts, outgoing and incoming
// invoices). Each export reads its rows with one query.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "finance/ausgang_offen.h"
#include "finance/ledger.h"
#include "i18n/i18n.h"
#include "listenexport/listenexport.h"
#include "money/money.h"
#include "schema/datenarten.h"

namespace kh::listenexport {

namespace {

// Text, number, number flag and kind, in that order. A text cell leaves the number at 0 and the
// flag false, so the flag has to be read before the number; an empty text is how the lists show a
// missing value.
ExportCell leText(std::string t) { return ExportCell{std::move(t), 0, false, ""}; }
ExportCell leZahl(double z) { return ExportCell{"", z, true, ""}; }
// Whole numbers travel as a double, with the kind "ganz" telling them from amounts. A double holds
// integers exactly up to 2^53.
ExportCell leGanz(int64_t z) { return ExportCell{"", double(z), true, "ganz"}; }

// Accepts just YYYY-MM-DD naming a day that exists: 2024-02-29 passes, 2026-02-30 has the right
// shape but fails ymd.ok(). A timestamp is too long, so datum() cuts to ten characters before
// asking.
bool leTagGueltig(const std::string& t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  // The digit check has to come before std::stoi, which throws on text without a number and would
  // accept a sign or leading blank as part of one.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(t.substr(0, 4))),
                                        std::chrono::month(unsigned(std::stoi(t.substr(5, 2)))),
                                        std::chrono::day(unsigned(std::stoi(t.substr(8, 2))))};
  return ymd.ok();
}

// Passes over empty parts, since the filter methods return an empty string when they restrict
// nothing. With no part left the query reads the whole table, so a condition meant to match no row
// has to be written out, as betriebBedingung does with 1 = 0.
std::string leWhere(const std::vector<std::string>& teile) {
  std::string out;
  for (const auto& t : teile) {
    if (t.empty()) continue;
    out += out.empty() ? " WHERE " : " AND ";
    out += t;
  }
  return out;
}

// Built on first use and shared from then on. BuchungsHerkunft looks up the full key first and
// then the key without a _reverse ending, so a reversal needs an entry of its own only where its
// wording differs from the plain label plus (Storno).
const std::map<std::string, std::string>& leHerkunft() {
  static const std::map<std::string, std::string> m = {
      {"api", "Schnittstelle (API)"},
      {"manual", "Manuelle Buchung"},
      {"manual_vat", "Manuelle Buchung – Steueranteil"},
      {"bank_import", "Bank-Import"},
      {"paypal_import", "PayPal-Import"},
      {"paypal_fee", "PayPal-Gebühr"},
      {"sumup_fee", "SumUp-Gebühr"},
      {"booking_storno", "Storno"},
      {"booking_transfer", "Umbuchung"},
      {"provision", "Rückstellung"},
      {"provision_dissolve", "Auflösung Rückstellung"},
      {"invoice", "Ausgangsrechnung"},
      {"invoice_receivable", "Ausgangsrechnung"},
      {"invoice_output_vat", "Ausgangsrechnung – Umsatzsteuer"},
      {"invoice_margin_vat", "Ausgangsrechnung – Umsatzsteuer Differenzbesteuerung"},
      {"invoice_payment", "Zahlung Ausgangsrechnung"},
      {"invoice_payment_reverse", "Zahlung Ausgangsrechnung (zurückgenommen)"},
      {"invoice_skonto", "Skonto Ausgangsrechnung"},
      {"invoice_write_off", "Forderungsausfall"},
      {"invoice_down_payment", "Anzahlungsrechnung"},
      {"invoice_down_payment_vat", "Anzahlungsrechnung – Umsatzsteuer"},
      {"invoice_down_payment_release", "Anzahlung verrechnet"},
      {"invoice_down_payment_release_vat", "Anzahlung verrechnet – Umsatzsteuer"},
      {"invoice_down_payment_refund", "Anzahlung erstattet"},
      {"invoice_down_payment_refund_vat", "Anzahlung erstattet – Umsatzsteuer"},
      {"sepa_return", "SEPA-Rücklastschrift"},
      {"incoming_invoice", "Eingangsrechnung"},
      {"incoming_invoice_expense", "Eingangsrechnung – Aufwand"},
      {"incoming_invoice_input_vat", "Eingangsrechnung – Vorsteuer"},
      {"incoming_invoice_reverse_charge", "Eingangsrechnung – Steuer nach § 13b UStG"},
      {"incoming_invoice_payment", "Zahlung Eingangsrechnung"},
      {"incoming_invoice_skonto", "Skonto Eingangsrechnung"},
      {"incoming_invoice_skonto_vat", "Skonto Eingangsrechnung – Vorsteuerkorrektur"},
      {"self_billing", "Abrechnungsgutschrift"},
      {"self_billing_expense", "Abrechnungsgutschrift – Aufwand"},
      {"self_billing_input_vat", "Abrechnungsgutschrift – Vorsteuer"},
      {"self_billing_reverse_charge", "Abrechnungsgutschrift – Steuer nach § 13b UStG"},
      {"self_billing_eu_acquisition", "Abrechnungsgutschrift – innergemeinschaftlicher Erwerb"},
      {"self_billing_payment", "Zahlung Abrechnungsgutschrift"},
      {"asset_acquisition", "Anlagenzugang"},
      {"asset_depreciation", "Abschreibung (AfA)"},
      {"asset_disposal", "Anlagenabgang"},
      {"asset_disposal_proceeds", "Anlagenabgang – Erlös"},
      {"asset_disposal_proceeds_vat", "Anlagenabgang – Umsatzsteuer"},
  };
  return m;
}

// Read in both directions: AboRhythmusBezeichnung goes from key to label, AboRhythmusKennung from
// either one to the key. The size is part of the type, so a further rhythm means raising the 7 as
// well.
const std::array<std::pair<const char*, const char*>, 7> kRhythmen = {{{"week", "wöchentlich"},
                                                                       {"biweek", "zweiwöchentlich"},
                                                                       {"month", "monatlich"},
                                                                       {"bimonth", "zweimonatlich"},
                                                                       {"quarter", "quartalsweise"},
                                                                       {"halfyear", "halbjährlich"},
                                                                       {"year", "jährlich"}}};

// Lower case of ASCII and the German umlauts, enough to compare the labels
// of the rhythm table without regard to case.
std::string leFalten(const std::string& s) {
  std::string out = toLower(s);
  // In UTF-8 these umlauts take two bytes as capitals and as small letters, so the replacement
  // keeps the length. The search can resume at the same position because the small letter just
  // written no longer matches.
  for (auto [gross, klein] : {std::pair{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}}) {
    for (size_t p = out.find(gross); p != std::string::npos; p = out.find(gross, p)) out.replace(p, 2, klein);
  }
  return out;
}

}  // namespace

// Appends its values to args and returns the matching condition. The chosen business and the
// user's list are joined by AND, so choosing a business outside the list widens nothing: BetriebID
// 2 with the list {1} matches no row. The result is empty, meaning no limit, only without a chosen
// business and without Restricted.
std::string ExportFilter::betriebBedingung(const std::string& column, db::Params& args, bool allowUnassigned) const {
  std::vector<std::string> teile;
  // Equality with a positive id also drops the rows without a business, even when allowUnassigned
  // is set.
  if (BetriebID > 0) {
    teile.push_back(column + " = ?");
    args.push_back(BetriebID);
  }
  if (Restricted) {
    // Unassigned means NULL or 0, which COALESCE folds into one test. The parentheses keep the OR
    // together when the condition is joined to others by AND.
    if (!AllowedBetriebIDs.empty()) {
      const std::string in = column + " IN (" + db::inListe(AllowedBetriebIDs, args) + ")";
      teile.push_back(allowUnassigned ? "(COALESCE(" + column + ", 0) = 0 OR " + in + ")" : in);
    } else {
      // An empty list must not end up as an empty condition, because leWhere would drop it and the
      // restricted user would see the whole table. Either the unassigned rows remain or 1 = 0
      // matches nothing.
      teile.push_back(allowUnassigned ? "COALESCE(" + column + ", 0) = 0" : "1 = 0");
    }
  }
  std::string out;
  for (const auto& t : teile) out += (out.empty() ? "" : " AND ") + t;
  return out;
}

// Both bounds are inclusive, and either one alone leaves the other side open. The values go into
// args in the order of the ? marks.
std::string ExportFilter::dateCondition(const std::string& column, db::Params& args) const {
  std::vector<std::string> teile;
  if (!DateFrom.empty()) {
    teile.push_back(column + " >= ?");
    args.push_back(DateFrom);
  }
  if (!DateTo.empty()) {
    teile.push_back(column + " <= ?");
    args.push_back(DateTo);
  }
  // Year counts only when both bounds are empty: 2025 becomes 2025-01-01 to 2025-12-31. With
  // DateFrom 2025-06-01 beside it the year is ignored, so rows of 2026 are listed too.
  if (DateFrom.empty() && DateTo.empty() && Year > 0) {
    char von[16], bis[16];
    std::snprintf(von, sizeof von, "%04d-01-01", Year);
    std::snprintf(bis, sizeof bis, "%04d-12-31", Year);
    teile.push_back(column + " >= ?");
    args.push_back(std::string(von));
    teile.push_back(column + " <= ?");
    args.push_back(std::string(bis));
  }
  std::string out;
  for (const auto& t : teile) out += (out.empty() ? "" : " AND ") + t;
  return out;
}

// Three outcomes: no value gives an empty text, a real day becomes a cell of kind "datum" without
// its time, and text that names no day, such as 2026-02-30, stays plain text so that it still
// shows in the list.
ExportCell datum(const db::Value& v) {
  const std::string t = finance::normalizeDate(v);
  if (t.empty()) return leText("");
  if (!leTagGueltig(t.substr(0, 10))) return leText(t);
  return ExportCell{t.substr(0, 10), 0, false, "datum"};
}

// A company that is more than blanks wins over the person. The outer trim removes the joining
// space when one name is missing, so "  Jana " with an empty last name gives "Jana".
std::string exportName(const std::string& company, const std::string& first, const std::string& last) {
  const std::string firma = trim(company);
  if (!firma.empty()) return firma;
  return trim(trim(first) + " " + trim(last));
}

std::string BuchungsHerkunft(const std::string& sourceType) {
  const std::string t = trim(sourceType);
  if (t.empty()) return "";
  const auto& m = leHerkunft();
  // The full key goes first because some reversals have their own wording: invoice_payment_reverse
  // is found here and reads (zurückgenommen), where stripping the ending first would give
  // (Storno).
  if (auto it = m.find(t); it != m.end()) return it->second;
  constexpr std::string_view kStorno = "_reverse";
  // manual_reverse has 14 characters; without the 8 of the ending it leaves manual and gives
  // "Manuelle Buchung (Storno)". The size comparison keeps a bare _reverse from being looked up as
  // an empty key.
  if (t.size() > kStorno.size() && t.ends_with(kStorno))
    if (auto it = m.find(t.substr(0, t.size() - kStorno.size())); it != m.end()) return it->second + " (Storno)";
  return i18n::T(t);
}

// Compares exactly, case included, and takes the spelling half_year beside halfyear. An unknown
// key gives the same empty text as an empty one.
std::string AboRhythmusBezeichnung(const std::string& key) {
  std::string k = trim(key);
  if (k == "half_year") k = "halfyear";
  for (const auto& [schluessel, text] : kRhythmen)
    if (k == schluessel) return text;
  return "";
}

// Takes a key or a label without regard to case. The bool separates the two empty results: empty
// text gives {"", true}, no rhythm stated, while daily gives {"", false}, not understood. The
// spelling half_year that AboRhythmusBezeichnung takes is not known here.
std::pair<std::string, bool> AboRhythmusKennung(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return {"", true};
  const std::string f = leFalten(t);
  for (const auto& [schluessel, bezeichnung] : kRhythmen)
    if (f == leFalten(schluessel) || f == leFalten(bezeichnung)) return {schluessel, true};
  return {"", false};
}

// Packed cells part their entries with | and put notes in parentheses, so a note may not bring
// these signs along. Each becomes one space and nothing is closed up: "Sonderpreis (Vertrag)"
// turns into "Sonderpreis  Vertrag ". The signs are ASCII, so the bytes of UTF-8 letters stay
// untouched.
std::string sanitizePackNote(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c == '|' || c == '(' || c == ')') c = ' ';
  return out;
}

// What a document leaves open by its own figures, and 0 outside the four unpaid statuses. A credit
// note has a negative gross, so the paid amount is added to move it towards zero: 119 with 19 paid
// leaves 100, -119 with 19 paid leaves -100.
double offenerBetrag(const std::string& status, double totalGross, double paid) {
  if (status != "open" && status != "sent" && status != "overdue" && status != "partially_paid") return 0;
  return money::Round2(totalGross < 0 ? totalGross + paid : totalGross - paid);
}

// Bookings without a business belong in this list, hence allowUnassigned true and a LEFT JOIN to
// betriebe; an inner join would lose them.
ExportData exportBookings(const db::DB& db, const ExportFilter& f) {
  ExportData d;
  d.Sheet = "Buchungen";
  d.Headers = {"Datum",     "Wertstellung",  "Buchung", "Beschreibung",  "Betrag",    "Soll",
               "Soll-Konto", "Haben",        "Haben-Konto", "Betrieb", "Kostenstelle", "Kostenstelle Bezeichnung",
               "Referenz",  "Herkunft",      "Quelle ID", "Storniert",   "Stornobuchung", "Notizen"};
  db::Params p;
  // Both calls append to p, and a braced list is evaluated from left to right, so the values land
  // in the order of the ? marks once leWhere joins the parts. A further condition has to push its
  // value at the moment it is added to w.
  std::vector<std::string> w{f.dateCondition("b.`booking_date`", p), f.betriebBedingung("b.`betrieb_id`", p, true)};
  if (f.CostCenterID > 0) {
    w.push_back("b.`cost_center_id` = ?");
    p.push_back(f.CostCenterID);
  }
  if (f.DebitAccountID > 0) {
    w.push_back("b.`debit_account_id` = ?");
    p.push_back(f.DebitAccountID);
  }
  if (f.CreditAccountID > 0) {
    w.push_back("b.`credit_account_id` = ?");
    p.push_back(f.CreditAccountID);
  }
  // The rows are read by position below, so a column put in the middle of this SELECT shifts the
  // numbers after it. A booking counts as cancelled by its own flag or by its link in
  // cancel_booking_id. Sorting by id as well fixes the order within one day.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT b.`booking_date`, b.`value_date`, COALESCE(b.`booking_number`, ''), COALESCE(b.`description`, ''), "
      "COALESCE(b.`amount`, 0), COALESCE(da.`account_number`, ''), COALESCE(da.`name`, ''), "
      "COALESCE(ca.`account_number`, ''), COALESCE(ca.`name`, ''), COALESCE(be.`name`, ''), COALESCE(cc.`number`, ''), "
      "COALESCE(cc.`name`, ''), COALESCE(b.`reference`, ''), COALESCE(b.`source_type`, ''), COALESCE(b.`source_id`, 0), "
      "CASE WHEN COALESCE(b.`is_cancelled`, 0) = 1 OR COALESCE(b.`cancel_booking_id`, 0) > 0 THEN 1 ELSE 0 END, "
      "COALESCE(b.`is_storno`, 0), COALESCE(b.`notes`, '') FROM `bookings` b "
      "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
      "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
      "LEFT JOIN `cost_centers` cc ON cc.`id` = b.`cost_center_id` LEFT JOIN `betriebe` be ON be.`id` = b.`betrieb_id`" +
          leWhere(w) + " ORDER BY b.`booking_date`, b.`id`",
      p, d.Sheet);
  d.Rows.reserve(rows.size());
  for (const auto& r : rows) {
    // A source id of 0 stands for none and leaves an empty text cell instead of the number 0.
    const int64_t quelle = r.get<int64_t>(14);
    d.Rows.push_back({datum(r.at(0)), datum(r.at(1)), leText(r.get<std::string>(2)), leText(r.get<std::string>(3)),
                      leZahl(r.get<double>(4)), leText(r.get<std::string>(5)), leText(r.get<std::string>(6)),
                      leText(r.get<std::string>(7)), leText(r.get<std::string>(8)), leText(r.get<std::string>(9)),
                      leText(r.get<std::string>(10)), leText(r.get<std::string>(11)), leText(r.get<std::string>(12)),
                      leText(BuchungsHerkunft(r.get<std::string>(13))), quelle != 0 ? leGanz(quelle) : leText(""),
                      leText(r.get<int64_t>(15) == 1 ? "Ja" : "Nein"), leText(r.get<int64_t>(16) == 1 ? "Ja" : "Nein"),
                      leText(r.get<std::string>(17))});
  }
  return d;
}

// Of the filter only the business rules apply here; year, dates and account choices have no effect
// on the chart. The id breaks ties where two businesses use the same account number.
ExportData exportAccounts(const db::DB& db, const ExportFilter& f) {
  static const std::map<std::string, std::string> gruppen = {
      {"ausgaben", "Ausgaben"},           {"einnahmen", "Einnahmen"},
      {"eigenkapital", "Eigenkapital"},   {"fremdkapital", "Fremdkapital"},
      {"liquide_mittel", "Liquide Mittel"}, {"anlagevermoegen", "Anlagevermögen"},
      {"umlaufvermoegen", "Umlaufvermögen"}};
  ExportData d;
  d.Sheet = "Kontenplan";
  d.Headers = {"Kontonummer", "Bezeichnung", "Typ", "Gruppe", "EÜR-Schlüssel", "DATEV-Steuerschlüssel", "Aktiv",
               "Beschreibung"};
  // One business's chart (or the businesses a user is restricted to): its
  // own accounts and the shared ones, never an account another keeps.
  std::string kontenFilter;
  // Without a chosen business or a restriction the filter text stays empty and the whole chart is
  // read. A chosen business the user may not see leaves ids empty, yet the filter is still built:
  // business 2 with the list {1} asks for no business's own accounts.
  if (f.BetriebID > 0 || f.Restricted) {
    std::vector<int64_t> ids;
    if (f.BetriebID > 0) {
      if (!f.Restricted || std::find(f.AllowedBetriebIDs.begin(), f.AllowedBetriebIDs.end(), f.BetriebID) !=
                               f.AllowedBetriebIDs.end())
        ids.push_back(f.BetriebID);
    } else {
      ids = f.AllowedBetriebIDs;
    }
    // Written for the alias c that the query below gives the table. That query runs with an empty
    // parameter list, so the condition has to bring its values in its own text.
    kontenFilter = " WHERE COALESCE(" + schema::AuswahlBedingung("chart_of_accounts", "c", true, ids) + ", 0)";
  }
  for (const auto& r : begrenzteAbfrage(db,
                                        "SELECT `account_number`, `name`, COALESCE(`account_type`, ''), "
                                        "COALESCE(`account_group`, ''), COALESCE(`report_key`, ''), "
                                        "COALESCE(`datev_tax_key`, ''), COALESCE(`is_active`, 0), "
                                        "COALESCE(`description`, '') FROM `chart_of_accounts` c" +
                                            kontenFilter + " ORDER BY `account_number`, `id`",
                                        {}, d.Sheet)) {
    std::string gruppe = r.get<std::string>(3);
    // A group without an entry here is shown by its stored key.
    if (auto it = gruppen.find(gruppe); it != gruppen.end()) gruppe = it->second;
    d.Rows.push_back({leText(r.get<std::string>(0)), leText(r.get<std::string>(1)),
                      leText(i18n::Label("account.type", r.get<std::string>(2))), leText(gruppe),
                      leText(r.get<std::string>(4)), leText(r.get<std::string>(5)),
                      leText(r.get<int64_t>(6) == 1 ? "Ja" : "Nein"), leText(r.get<std::string>(7))});
  }
  return d;
}

namespace {

// lang changes only the wording of the standard scheme, which an empty scheme also counts as. An
// unknown scheme comes back as stored.
std::string leSteuerart(const std::string& schema, bool lang) {
  if (schema.empty() || schema == "standard") return lang ? "Regelbesteuerung (Inland)" : "Regelbesteuerung";
  if (schema == "reverse_charge") return "§ 13b UStG – Leistungsempfänger im Inland schuldet die Steuer";
  if (schema == "intra_eu") return "EU-Unternehmer: innergemeinschaftliche Lieferung / sonstige Leistung";
  if (schema == "export") return "Drittland: Ausfuhrlieferung / nicht steuerbare Leistung";
  if (schema == "margin_scheme") return "Differenzbesteuerung (§ 25a UStG)";
  if (schema == "small_business") return "Kleinunternehmer (§ 19 UStG)";
  return schema;
}

}  // namespace

// Makes the wording callable from other files, which cannot reach leSteuerart in the anonymous
// namespace.
std::string steuerartText(const std::string& schema, bool lang) { return leSteuerart(schema, lang); }

// The inner join to betriebe drops documents without a business, in line with allowUnassigned
// false. The customer is joined with LEFT JOIN, so a document without one keeps its row with empty
// customer cells.
ExportData exportInvoices(const db::DB& db, const ExportFilter& f) {
  ExportData d;
  d.Sheet = "Ausgangsrechnungen";
  d.Headers = {"Belegnr.", "Typ",    "Betrieb", "Kundennr.", "Kunde",  "Datum",        "Leistung von",
               "Leistung bis", "Fällig", "Netto", "USt",     "Brutto", "Bezahlt",      "Offen",
               "Status",   "Umsatzsteuer", "Referenz", "Bestellnr."};
  db::Params p;
  std::vector<std::string> w{"d.`document_type` IN ('invoice', 'credit_note')", "d.`status` <> 'draft'",
                             f.betriebBedingung("d.`betrieb_id`", p, false), f.dateCondition("d.`document_date`", p)};
  // The CASE in the last column has no ELSE, so a credit note yields NULL there and falls back to
  // its stated amounts below.
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT COALESCE(d.`document_number`, ''), d.`document_type`, COALESCE(d.`invoice_kind`, ''), be.`name`, "
      "COALESCE(c.`customer_number`, ''), COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
      "COALESCE(c.`last_name`, ''), d.`document_date`, d.`service_date_from`, d.`service_date_to`, d.`due_date`, "
      "COALESCE(d.`subtotal_net`, 0), COALESCE(d.`tax_total`, 0), COALESCE(d.`total_gross`, 0), "
      "COALESCE(d.`paid_amount`, 0), COALESCE(d.`status`, ''), COALESCE(d.`tax_scheme`, ''), "
      "COALESCE(d.`reference`, ''), COALESCE(d.`order_number`, ''), CASE WHEN d.`document_type` = 'invoice' THEN " +
          finance::AusgangOffenSQL("d") +
          " END FROM `documents` d JOIN `betriebe` be ON be.`id` = d.`betrieb_id` LEFT JOIN `customers` c ON c.`id` = "
          "d.`customer_id`" +
          leWhere(w) + " ORDER BY d.`document_date`, d.`id`",
      p, d.Sheet);
  for (const auto& r : rows) {
    std::string typ = "Rechnung";
    if (r.get<std::string>(1) == "credit_note") typ = i18n::Label("document.type", "credit_note");
    else if (r.get<std::string>(2) == "final") typ = "Schlussrechnung";
    else if (r.get<std::string>(2) == "down_payment") typ = "Anzahlungsrechnung";
    const std::string status = r.get<std::string>(16);
    // An invoice stands open for what the ledger keeps for it (its credit
    // notes included); a credit note, settled through the invoice it
    // corrects, for what it states.
    const std::optional<double> gebucht = r.opt<double>(20);
    // The same four statuses as in offenerBetrag. The two lists have to agree, or a document would
    // be open by its stated amounts and closed by the ledger's, or the reverse.
    const bool offenerStatus = status == "open" || status == "sent" || status == "overdue" || status == "partially_paid";
    // Gross 100 with nothing paid and no ledger figure gives 100. With a ledger figure of 60 that
    // amount is shown as it is, and the paid amount is not subtracted from it.
    const double offen = !gebucht ? offenerBetrag(status, r.get<double>(14), r.get<double>(15))
                                  : (offenerStatus ? money::Round2(*gebucht) : 0);
    const bool kunde = !r.get<std::string>(4).empty() || !r.get<std::string>(5).empty() ||
                       !r.get<std::string>(6).empty() || !r.get<std::string>(7).empty();
    d.Rows.push_back(
        {leText(r.get<std::string>(0)), leText(typ), leText(r.get<std::string>(3)), leText(r.get<std::string>(4)),
         leText(kunde ? exportName(r.get<std::string>(5), r.get<std::string>(6), r.get<std::string>(7)) : ""),
         datum(r.at(8)), datum(r.at(9)), datum(r.at(10)), datum(r.at(11)), leZahl(r.get<double>(12)),
         leZahl(r.get<double>(13)), leZahl(r.get<double>(14)), leZahl(r.get<double>(15)),
         leZahl(offen),
         leText(i18n::Label("document.status", status)), leText(leSteuerart(r.get<std::string>(17), false)),
         leText(r.get<std::string>(18)), leText(r.get<std::string>(19))});
  }
  return d;
}

// Unlike the outgoing list this one leaves out no status; the inner join still drops rows without
// a business.
ExportData exportIncoming(const db::DB& db, const ExportFilter& f) {
  ExportData d;
  d.Sheet = "Eingangsrechnungen";
  d.Headers = {"Rechnungsnr.", "Betrieb", "Lieferant", "USt-IdNr. Lieferant", "Rechnungsdatum", "Leistungsdatum",
               "Fällig",       "Netto",   "Vorsteuer", "Brutto",              "Bezahlt",        "Offen",
               "Währung",      "Status",  "Bezahlt am", "Beleg",              "Referenz",       "Notizen"};
  db::Params p;
  std::vector<std::string> w{f.betriebBedingung("i.`betrieb_id`", p, false), f.dateCondition("i.`invoice_date`", p)};
  const auto rows = begrenzteAbfrage(
      db,
      "SELECT COALESCE(i.`invoice_number`, ''), be.`name`, COALESCE(i.`vendor_name`, ''), "
      "COALESCE(i.`vendor_vat_id`, ''), i.`invoice_date`, i.`service_date`, i.`due_date`, COALESCE(i.`total_net`, 0), "
      "COALESCE(i.`total_tax`, 0), COALESCE(i.`total_gross`, 0), COALESCE(i.`paid_amount`, 0), "
      "COALESCE(i.`currency`, ''), COALESCE(i.`status`, ''), i.`payment_date`, COALESCE(i.`is_receipt`, 0), "
      "COALESCE(i.`reference`, ''), COALESCE(i.`notes`, '') FROM `incoming_invoices` i JOIN `betriebe` be ON be.`id` "
      "= i.`betrieb_id`" +
          leWhere(w) + " ORDER BY i.`invoice_date`, i.`id`",
      p, d.Sheet);
  for (const auto& r : rows) {
    const std::string status = r.get<std::string>(12);
    // Incoming invoices have statuses of their own, so offenerBetrag does not fit. In these three
    // the cell shows gross less paid, 100 - 40 = 60; in another status it shows 0, whatever was
    // paid.
    const bool offen = status == "new" || status == "checked" || status == "booked";
    d.Rows.push_back({leText(r.get<std::string>(0)), leText(r.get<std::string>(1)), leText(r.get<std::string>(2)),
                      leText(r.get<std::string>(3)), datum(r.at(4)), datum(r.at(5)), datum(r.at(6)),
                      leZahl(r.get<double>(7)), leZahl(r.get<double>(8)), leZahl(r.get<double>(9)),
                      leZahl(r.get<double>(10)),
                      leZahl(offen ? money::Round2(r.get<double>(9) - r.get<double>(10)) : 0),
                      leText(r.get<std::string>(11)), leText(i18n::Label("incoming_invoice.status", status)),
                      datum(r.at(13)), leText(r.get<int64_t>(14) == 1 ? "Quittung/Kassenbon" : "Rechnung"),
                      leText(r.get<std::string>(15)), leText(r.get<std::string>(16))});
  }
  return d;
}

// Picks the list by exact comparison, so "Bookings" is as unknown as an empty type. Lists called
// without f or its businesses are the same for each user.
ExportData BuildExport(const db::DB& db, const std::string& type, const ExportFilter& f) {
  if (type == "bookings") return exportBookings(db, f);
  if (type == "accounts") return exportAccounts(db, f);
  if (type == "invoices") return exportInvoices(db, f);
  if (type == "incoming") return exportIncoming(db, f);
  if (type == "customers") return exportCustomers(db, f);
  if (type == "contacts") return exportContacts(db);
  if (type == "products") return exportArtikel(db, false);
  // An unrestricted user passes nullopt, a restricted one his list even when it is empty, so that
  // having no business is not taken for having no limit.
  if (type == "price_list") return exportPriceList(db, f.Restricted ? Betriebe(f.AllowedBetriebIDs) : std::nullopt);
  // The day comes from DateTo alone; DateFrom and Year are not handed on.
  if (type == "stock_at_date")
    return exportStockAtDate(db, f.DateTo, f.Restricted ? Betriebe(f.AllowedBetriebIDs) : std::nullopt);
  if (type == "product_categories") return exportProductCategories(db);
  if (type == "stock") return exportStock(db, f.Restricted ? Betriebe(f.AllowedBetriebIDs) : std::nullopt);
  if (type == "subscription_products") return exportSubscriptionProducts(db, f);
  if (type == "subscriptions") return exportSubscriptions(db, f);
  if (type == "assets") return exportAssets(db, f);
  if (type == "projects") return exportProjects(db, f);
  // The type comes from the address bar: it is not echoed.
  throw Invalid("unbekannter Exporttyp");
}

}  // namespace kh::listenexport
