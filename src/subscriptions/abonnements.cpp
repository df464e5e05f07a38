// Subscriptions of customers: reading, saving with numbering and
// automation switches, history, billed periods, deletion.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "schema/regel.h"
#include "schema/spalten.h"

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

using betriebe::PeriodKeyFor;
using betriebe::PeriodSpecFor;

// The last invoice is the document of the billed period with the latest
// start (ties: the highest row id), cancelled ones included; billed up to
// is the latest period end whose invoice stands.
const char* const kAboSpalten =
    "SELECT s.`id`, s.`betrieb_id`, s.`subscription_number`, s.`customer_id`, c.`company_name`, c.`first_name`, "
    "c.`last_name`, s.`product_id`, p.`name`, s.`order_date`, s.`start_date`, s.`end_date`, s.`billing_period`, "
    "p.`billing_period`, s.`quantity`, s.`price_net`, p.`price_net`, s.`auto_renew`, s.`payment_method`, "
    "s.`activation_trigger`, s.`status`, s.`notes`, s.`term_end`, s.`billing_lead`, d.`id`, d.`document_number`, "
    "d.`document_date`, d.`status`, d.`total_gross`, d.`paid_amount`, p.`non_renewable`, s.`auto_billing`, "
    "s.`auto_send`, s.`auto_billing_since`, s.`auto_billing_by`, p.`duration_months`, p.`tax_rate`, "
    "(SELECT MAX(i.`period_end`) FROM `subscription_invoice_items` i JOIN `documents` di ON di.`id` = i.`document_id` "
    "WHERE i.`subscription_id` = s.`id` AND di.`status` <> 'cancelled') "
    "FROM `subscriptions` s "
    "LEFT JOIN `customers` c ON c.`id` = s.`customer_id` "
    "LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id` "
    "LEFT JOIN `documents` d ON d.`id` = (SELECT i.`document_id` FROM `subscription_invoice_items` i "
    "WHERE i.`subscription_id` = s.`id` ORDER BY i.`period_start` DESC, i.`id` DESC LIMIT 1) ";

// NULL and an empty string both become nullopt, because normalizeDate() turns NULL into an empty
// string.
std::optional<std::string> optDatum(const db::Value& v) {
  std::string d = normalizeDate(v);
  if (d.empty()) return std::nullopt;
  return d;
}

// Unlike optDatum(), this keeps an empty string as a value; only NULL becomes nullopt.
std::optional<std::string> optText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

// A company name that is not blank wins, otherwise first and last name are joined. The outer trim
// removes the joining blank when one part is missing: "Anna" and "" give "Anna". With no name at
// all the result is empty, and callers decide what to show then.
std::string kundeAnzeige(const db::Value& firma, const db::Value& vor, const db::Value& nach) {
  std::string a = trim(firma.asString());
  if (a.empty()) a = trim(vor.asString() + " " + nach.asString());
  return a;
}

// Maps the old spelling half_year to halfyear and drops keys that BillingPeriods() does not know.
// The empty result is what PeriodKeyFor() is given wherever the product's rhythm alone is to
// count.
std::string eigenerRhythmus(const std::string& gespeichert) {
  std::string k = trim(gespeichert);
  if (k == "half_year") k = "halfyear";
  return betriebe::BillingPeriods().count(k) ? k : "";
}

// Reads by position, so the indexes must match the order of columns in kAboSpalten. A new column
// belongs at the end of that list; one inserted earlier shifts the indexes after it. List,
// ListPage, ListByCustomer and Get all read their rows through here.
Subscription scanAbo(const db::Row& r) {
  Subscription s;
  s.ID = r.get<int64_t>(0);
  s.BetriebID = r.get<int64_t>(1);
  s.SubscriptionNumber = r.get<std::string>(2);
  s.CustomerID = r.get<int64_t>(3);
  if (std::string a = kundeAnzeige(r.at(4), r.at(5), r.at(6)); !a.empty()) s.CustomerDisplay = a;
  s.ProductID = r.get<int64_t>(7);
  s.ProductName = optText(r.at(8));
  s.OrderDate = optDatum(r.at(9));
  s.StartDate = normalizeDate(r.at(10));
  s.EndDate = normalizeDate(r.at(11));
  const std::string eigen = r.at(12).asString();
  s.ProductBillingPeriod = r.at(13).asString();
  // BillingPeriod keeps the stored text, own rhythm first and the product's otherwise.
  // Calculations use EigenerRhythmus instead, which holds a known key or nothing, so an unknown
  // stored value does not reach them.
  if (!eigen.empty()) s.BillingPeriod = eigen;
  else if (!r.at(13).isNull()) s.BillingPeriod = s.ProductBillingPeriod;
  s.EigenerRhythmus = eigenerRhythmus(eigen);
  s.Quantity = r.get<double>(14);
  s.PriceNet = r.opt<double>(15);
  // The product comes from a LEFT JOIN, so its columns are NULL when the row has no product.
  // Price, duration and tax rate then count as 0 and NonRenewable as false.
  s.ProductPriceNet = r.at(16).isNull() ? 0 : r.get<double>(16);
  s.AutoRenew = r.get<bool>(17);
  s.PaymentMethod = r.get<std::string>(18);
  s.ActivationTrigger = r.get<std::string>(19);
  s.Status = r.get<std::string>(20);
  s.Notes = optText(r.at(21));
  s.TermEnd = optDatum(r.at(22));
  s.BillingLead = r.at(23).isNull() ? "0" : r.at(23).asString();
  s.LastInvoiceID = r.opt<int64_t>(24);
  s.LastInvoiceNumber = optText(r.at(25));
  s.LastInvoiceDate = optDatum(r.at(26));
  s.LastInvoiceStatus = optText(r.at(27));
  s.LastInvoiceGross = r.opt<double>(28);
  s.LastInvoicePaid = r.opt<double>(29);
  s.NonRenewable = !r.at(30).isNull() && r.get<bool>(30);
  s.AutoBilling = !r.at(31).isNull() && r.get<bool>(31);
  s.AutoSend = !r.at(32).isNull() && r.get<bool>(32);
  s.AutoBillingSince = optDatum(r.at(33));
  s.AutoBillingBy = r.opt<int64_t>(34);
  s.ProductDurationMonths = r.at(35).isNull() ? 0 : r.get<int64_t>(35);
  s.ProductTaxRate = r.at(36).isNull() ? 0 : r.get<double>(36);
  // Empty as long as no invoice that is not cancelled covers a period; NaechsterZeitraum() then
  // starts at the very first period.
  s.AbgerechnetBis = normalizeDate(r.at(37));
  return s;
}

// Vorbereiten() compares the trimmed input with exactly these strings and stores "0" for anything
// else.
const std::vector<std::string> kFristen = {"0", "7", "14", "21", "1m", "+3", "+7"};
// the billing leads are the choices of their column
std::vector<std::string> fristen() { return kFristen; }
const schema::AuswahlAusCode kAbrechnungsfrist{"subscriptions", "billing_lead", &fristen};


// The switches as they were before a save. The default, both off, is the right starting point for
// a new subscription, which has no earlier row.
struct SchalterStand {
  bool Abrechnung = false, Versand = false;
};

// Has to run before the switches are written, since automatikSpeichern() works out the change from
// this state. A missing row reads as both switches off.
SchalterStand automatikStand(db::Session& tx, int64_t id) {
  const auto r = tx.queryOpt("SELECT `auto_billing`, `auto_send` FROM `subscriptions` WHERE `id` = ?", {id});
  if (!r) return {};
  return {!r->at(0).isNull() && r->get<bool>(0), !r->at(1).isNull() && r->get<bool>(1)};
}

// Writes the automation switches and returns the history text of the
// change; empty when nothing changed.
// `ab`: the first day whose due periods the automation bills once it is
// switched on (today; a new subscription's first due day when that is
// earlier, since nothing of it can have been billed by hand).
std::string automatikSpeichern(db::Session& tx, int64_t id, SchalterStand vorher, const SubscriptionInput& in,
                               const std::string& ab) {
  // Sending counts only together with billing: AutoSend without AutoBilling is taken as both off.
  const bool abrechnung = in.AutoBilling, versand = in.AutoSend && in.AutoBilling;
  if (abrechnung == vorher.Abrechnung && versand == vorher.Versand) return "";
  std::string text;
  try {
    // Switching off also clears since and by, so a later switching on begins with a fresh day and
    // user.
    if (!abrechnung) {
      tx.exec("UPDATE `subscriptions` SET `auto_billing` = 0, `auto_send` = 0, `auto_billing_since` = NULL, "
              "`auto_billing_by` = NULL WHERE `id` = ?",
              {id});
      text = "Automatische Abrechnung ausgeschaltet.";
    } else if (vorher.Abrechnung) {
      // Billing was on already, so only sending changes. The day it was switched on and the user
      // stay untouched; resetting the day would move the first due date that the automation
      // covers.
      tx.exec("UPDATE `subscriptions` SET `auto_send` = ? WHERE `id` = ?", {versand, id});
      text = versand ? "Automatische Abrechnung erweitert: Rechnungen werden zusätzlich finalisiert, versendet und "
                       "Lastschriften vorgemerkt."
                     : "Automatische Abrechnung eingeschränkt: nur noch Rechnungsentwurf, kein automatischer Versand.";
    } else {
      tx.exec("UPDATE `subscriptions` SET `auto_billing` = 1, `auto_send` = ?, `auto_billing_since` = ?, "
              "`auto_billing_by` = ? WHERE `id` = ?",
              {versand, ab, in.AutomatikVon > 0 ? db::Value(in.AutomatikVon) : db::Value(), id});
      // Needs a date in the form YYYY-MM-DD: "2025-03-09" becomes "09.03.2025". A string shorter
      // than eight characters makes substr throw, which ends in the wrapped error below.
      const std::string abDE = ab.substr(8, 2) + "." + ab.substr(5, 2) + "." + ab.substr(0, 4);
      text = versand ? "Automatische Abrechnung eingeschaltet (ab Fälligkeit " + abDE +
                           "): Rechnung erstellen, finalisieren, per E-Mail versenden, Lastschrift vormerken."
                     : "Automatische Abrechnung eingeschaltet (ab Fälligkeit " + abDE +
                           "): Rechnungsentwurf erstellen.";
    }
  } catch (...) {
    rethrowWrapped("Automatische Abrechnung konnte nicht gespeichert werden");
  }
  return text;
}

}  // namespace

void historieSchreiben(db::Session& tx, int64_t id, const std::vector<Verlaufseintrag>& eintraege) {
  // Without entries the statement would end after VALUES and be invalid SQL.
  if (eintraege.empty()) return;
  std::string sql =
      "INSERT INTO `subscription_history` (`subscription_id`, `action`, `details`, `document_id`, `created_by`) VALUES ";
  db::Params p;
  for (const auto& e : eintraege) {
    // Each entry adds one group of five placeholders and five parameters, so both stay in step:
    // two entries give ten values in one INSERT. An empty p marks the first group, which takes no
    // comma. Empty text and ids of 0 or less are stored as NULL.
    sql += p.empty() ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
    p.insert(p.end(), {id, e.Aktion, e.Text.empty() ? db::Value() : db::Value(e.Text),
                       e.DocumentID > 0 ? db::Value(e.DocumentID) : db::Value(),
                       e.UserID > 0 ? db::Value(e.UserID) : db::Value()});
  }
  tx.exec(sql, p);
}

void historieSchreiben(db::Session& tx, int64_t id, const std::string& action, const std::string& details,
                       int64_t documentID, int64_t userID) {
  historieSchreiben(tx, id, {Verlaufseintrag{action, details, documentID, userID}});
}

// The values a save accepts; Vorbereiten() replaces any other with "offen". ListPage() treats
// ausgelaufen and gekuendigt as the archive and the rest as running.
const std::vector<std::string>& Statuses() {
  static const std::vector<std::string> s = {"aktiv", "offen", "ausgelaufen", "gekuendigt", "pausiert"};
  return s;
}

// Cuts a date with time down to its day: "2025-03-01 00:00:00" becomes "2025-03-01". The code
// compares such strings with < and >, which matches the calendar only while the form is year,
// month, day.
std::string normalizeDate(const db::Value& v) {
  if (v.isNull()) return "";
  return ersteZeichen(v.asString(), 10);
}

double EinzelpreisJeZeitraum(bool eigenerPreis, const std::string& produktRhythmus, int64_t produktDauer,
                             const std::string& eigenerRhythmus, double preis, double produktPreis) {
  // An own price is already meant per billed period and is not converted; only the product's price
  // is.
  if (eigenerPreis) return preis;
  const std::string produkt = PeriodKeyFor("", produktRhythmus, produktDauer);
  const std::string wirksam = PeriodKeyFor(eigenerRhythmus, produktRhythmus, produktDauer);
  if (produkt == wirksam) return produktPreis;
  const double jahr = PeriodSpecFor(wirksam).PerYear;
  if (jahr <= 0) return produktPreis;
  // Converts through the year. With 12 product periods a year and 4 of the own rhythm, 10.00
  // becomes 10 * 12 / 4 = 30.00. Four decimals are kept because this is a unit price;
  // ZeitraumNetto() rounds to cents after multiplying by the quantity. The check above keeps a
  // PerYear of 0 out of the division.
  return money::RoundN(produktPreis * PeriodSpecFor(produkt).PerYear / jahr, 4);
}

std::optional<std::string> rhythmusSpeichern(const std::string& gewuenscht, const Product& p) {
  std::string k = trim(gewuenscht);
  if (k == "half_year") k = "halfyear";
  if (!betriebe::BillingPeriods().count(k)) return std::nullopt;
  // A wish equal to the product's own rhythm is not stored. The column stays NULL, and the
  // subscription keeps taking its rhythm from the product.
  if (k == PeriodKeyFor("", p.BillingPeriod, p.DurationMonths)) return std::nullopt;
  return k;
}

// Builds numbers such as A-7-2025-0013 for Betrieb 7 when 0012 is the highest of that year. The
// next number is only computed, not reserved, so two saves must not run this side by side for one
// Betrieb; SpeichernTx() calls betriebSperren() first.
std::string nextSubscriptionNumberTx(db::Session& tx, int64_t betriebID, int jahr) {
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "A-%lld-%d-", static_cast<long long>(betriebID), jahr);
  const std::string vor = prefix;
  int64_t hoechste = 0;
  for (const auto& r : tx.query("SELECT `subscription_number` FROM `subscriptions` WHERE `betrieb_id` = ? AND "
                                "`subscription_number` LIKE ?",
                                {betriebID, vor + "%"})) {
    const std::string nr = r.get<std::string>(0);
    // Numbers typed in by hand may share the prefix without fitting the pattern and are skipped. A
    // bare prefix would leave stoll nothing to convert, and the limit of 15 digits keeps the value
    // within 64 bits.
    if (!startsWith(nr, vor) || nr.size() == vor.size() || nr.size() > vor.size() + 15) continue;
    const std::string rest = nr.substr(vor.size());
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // The maximum is taken on numbers, not on text: as strings "10000" would sort before "9999".
    // The width of 4 below is a minimum, so 9999 is followed by 10000.
    hoechste = std::max<int64_t>(hoechste, std::stoll(rest));
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s%04lld", prefix, static_cast<long long>(hoechste + 1));
  return buf;
}

void kuendigungVermerken(db::Session& tx, int64_t id, const std::string& status, const std::string& agreedEnd) {
  // A running status takes back an earlier cancellation by clearing both marks. The extra
  // condition leaves rows without marks alone. For ausgelaufen neither branch applies, and
  // existing marks stay.
  if (status == "aktiv" || status == "offen" || status == "pausiert") {
    tx.exec("UPDATE `subscriptions` SET `cancelled_at` = NULL, `cancellation_effective` = NULL WHERE `id` = ? AND "
            "(`cancelled_at` IS NOT NULL OR `cancellation_effective` IS NOT NULL)",
            {id});
  } else if (status == "gekuendigt") {
    // cancelled_at is set once: saving a cancelled subscription again keeps the first day. The
    // effective date, in contrast, follows the agreed end at each save that carries one.
    tx.exec("UPDATE `subscriptions` SET `cancelled_at` = ? WHERE `id` = ? AND `cancelled_at` IS NULL", {uhr::heuteISO(), id});
    if (const std::string e = trim(agreedEnd); !e.empty())
      tx.exec("UPDATE `subscriptions` SET `cancellation_effective` = ? WHERE `id` = ?", {e, id});
  }
}

// --- derived values ------------------------------------------------------------

std::string Subscription::PeriodKey() const {
  return PeriodKeyFor(EigenerRhythmus, ProductBillingPeriod, ProductDurationMonths);
}
std::string Subscription::RhythmusLabel() const { return PeriodSpecFor(PeriodKey()).Label; }
// What decides is whether an own price is set, not its size: an own price of 0 stays 0 and does
// not fall back to the product's price.
double Subscription::EffectivePrice() const {
  return EinzelpreisJeZeitraum(PriceNet.has_value(), ProductBillingPeriod, ProductDurationMonths, EigenerRhythmus,
                               PriceNet.value_or(0), ProductPriceNet);
}
// Anything below a thousandth, 0 included, counts as one piece. Vorbereiten() rounds to
// thousandths, so 0.001 is the smallest quantity it can produce above 0.
double Subscription::Menge() const { return Quantity < 0.001 ? 1 : Quantity; }
// Rounded to cents here, and gross, monthly and yearly values build on the rounded amount. A price
// of 3.3333 times 3 is 9.9999, so net 10.00 and, at 19 percent, gross 11.90.
double Subscription::ZeitraumNetto() const { return money::RoundN(EffectivePrice() * Menge(), 2); }
double Subscription::ZeitraumBrutto() const { return money::RoundN(ZeitraumNetto() * (1 + ProductTaxRate / 100), 2); }
double Subscription::Monatswert() const {
  // With 4 periods a year a net amount of 30.00 gives 30 * 4 / 12 = 10.00. Twelve monthly values
  // need not add up to Jahreswert(): a yearly 10.00 gives 0.83 a month.
  return money::RoundN(ZeitraumNetto() * PeriodSpecFor(PeriodKey()).PerYear / 12, 2);
}
double Subscription::Jahreswert() const { return money::RoundN(ZeitraumNetto() * PeriodSpecFor(PeriodKey()).PerYear, 2); }
// Without an invoice both parts are missing and the result is 0. It turns negative when more was
// paid than invoiced.
double Subscription::LastInvoiceOpen() const { return LastInvoiceGross.value_or(0) - LastInvoicePaid.value_or(0); }

Subscription::Naechster Subscription::NaechsterZeitraum() const {
  // A cancelled subscription is not stopped here: it may still have periods to bill until its
  // agreed end, which the limit further down enforces.
  if (Status == "pausiert" || Status == "ausgelaufen" || StartDate.empty()) return {};
  const std::string key = PeriodKey();
  Period p = betriebe::InitialPeriod(StartDate, key);
  if (!AbgerechnetBis.empty()) {
    // Walks from the first period to the first one that starts after the billed part. With
    // calendar months from 2025-01-01 and billed up to 2025-02-28, January and February are passed
    // and March remains. The cap of 600 steps, 50 years of monthly periods, guarantees that the
    // loop ends.
    for (int i = 0; i < 600 && !p.Start.empty() && p.Start <= AbgerechnetBis; ++i) {
      auto [von, bis] = betriebe::RenewalPeriodAb(p.End, key, StartDate);
      p = {von, bis};
    }
  }
  if (p.Start.empty()) return {};
  // An empty limit means the subscription runs on. A product that cannot be renewed overrides the
  // customer's AutoRenew. A period starting exactly on the limit is still billed, a later one is
  // not.
  const std::string grenze =
      betriebe::EffectiveTermEnd(TermEnd.value_or(""), AbgerechnetBis, AutoRenew && !NonRenewable);
  if (!grenze.empty() && p.Start > grenze) return {};
  return {p, betriebe::BillingLeadEarliestDate(p.Start, BillingLead), true};
}

// Empty when NaechsterZeitraum() finds nothing more to bill.
std::string Subscription::NaechsteAbrechnungAb() const { return NaechsterZeitraum().Ab; }

// --- repository ----------------------------------------------------------------

std::vector<AboKunde> Repository::KundenMitAbos(int64_t betriebID) const {
  std::vector<AboKunde> out;
  // DISTINCT makes a customer with several subscriptions appear once. The status is not looked at,
  // so customers with only ended subscriptions are included.
  for (const auto& z : DB.query("SELECT DISTINCT c.`id`, COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
                                "COALESCE(c.`last_name`, ''), COALESCE(c.`customer_number`, '') FROM `customers` c JOIN "
                                "`subscriptions` a ON a.`customer_id` = c.`id` WHERE a.`betrieb_id` = ?",
                                {betriebID}))
    out.push_back({z.get<int64_t>(0), z.at(1).asString(), z.at(2).asString(), z.at(3).asString(), z.at(4).asString()});
  return out;
}

void Repository::AboAngabenDerZeileSpeichern(int64_t documentID, int64_t itemID, const std::string& planJSON) const {
  // The document id in the condition keeps an item of another document from being changed. If the
  // two ids do not belong together, no row is updated and no error is raised here.
  DB.exec("UPDATE `document_items` SET `subscription_plan` = ? WHERE `id` = ? AND `document_id` = ?",
          {planJSON, itemID, documentID});
}

std::vector<std::string> Repository::ZahlartenDerAbos(int64_t betriebID) const {
  std::vector<std::string> out;
  for (const auto& z : DB.query("SELECT DISTINCT `payment_method` FROM `subscriptions` WHERE `betrieb_id` = ? AND "
                                "COALESCE(`payment_method`, '') <> ''",
                                {betriebID}))
    out.push_back(z.at(0).asString());
  return out;
}

std::vector<Subscription> Repository::List(int64_t betriebID, const std::string& status) const {
  std::vector<Subscription> out;
  try {
    // kAboSpalten ends with a blank after its last join, so a WHERE can follow directly. An empty
    // status adds no filter.
    std::string sql = std::string(kAboSpalten) + "WHERE s.`betrieb_id` = ?";
    db::Params p{betriebID};
    if (!status.empty()) {
      sql += " AND s.`status` = ?";
      p.push_back(status);
    }
    for (const auto& r : DB.query(sql + " ORDER BY s.`end_date`, s.`subscription_number`", p)) out.push_back(scanAbo(r));
  } catch (...) {
    rethrowWrapped("Abonnements konnten nicht geladen werden");
  }
  return out;
}

Repository::ListenSeite Repository::ListPage(int64_t betriebID, bool archiv, const std::string& status,
                                             const std::string& suche, int64_t seite, int64_t proSeite) const {
  ListenSeite out;
  // The archive switch splits the list into two groups, and a given status narrows the chosen
  // group further. Asking for gekuendigt outside the archive therefore finds nothing.
  std::string wo = " WHERE s.`betrieb_id` = ? AND s.`status` " + std::string(archiv ? "" : "NOT ") +
                   "IN ('ausgelaufen','gekuendigt')";
  db::Params p{betriebID};
  if (!status.empty()) {
    wo += " AND s.`status` = ?";
    p.push_back(status);
  }
  if (!suche.empty()) {
    // number, product and customer as the list shows them, joined by blanks
    const bool maria = DB.dialect() == db::kMariaDB;
    // Joins SQL expressions in the manner of the database: CONCAT(a, b) for MariaDB, where ||
    // means a logical OR by default, and (a || b) otherwise.
    auto kette = [&](std::initializer_list<const char*> teile) {
      std::string t;
      for (const char* x : teile) t += (t.empty() ? "" : maria ? ", " : " || ") + std::string(x);
      return maria ? "CONCAT(" + t + ")" : "(" + t + ")";
    };
    // Repeats the rule of kundeAnzeige() in SQL, so the search sees the same name as the list. If
    // one of the two changes, the other must change with it.
    const std::string kunde = "COALESCE(NULLIF(TRIM(c.`company_name`), ''), TRIM(" +
                              kette({"COALESCE(c.`first_name`, '')", "' '", "COALESCE(c.`last_name`, '')"}) + "), '')";
    wo += " AND LOWER(" +
          kette({"COALESCE(s.`subscription_number`, '')", "' '", "COALESCE(p.`name`, '')", "' '", kunde.c_str()}) +
          ") LIKE ?";
    std::string muster;
    for (char ch : suche) {
      if (ch == '%' || ch == '_' || ch == '\\') muster += '\\';
      muster += ch;
    }
    p.push_back("%" + muster + "%");
  }
  try {
    // These two totals cover the whole Betrieb and ignore status and search; only Treffer follows
    // the filters. COALESCE is needed because SUM over no rows is NULL.
    const auto z = DB.queryRow(
        "SELECT COALESCE(SUM(CASE WHEN `status` IN ('ausgelaufen','gekuendigt') THEN 0 ELSE 1 END), 0), "
        "COALESCE(SUM(CASE WHEN `status` IN ('ausgelaufen','gekuendigt') THEN 1 ELSE 0 END), 0) FROM "
        "`subscriptions` WHERE `betrieb_id` = ?",
        {betriebID});
    out.Laufend = z.get<int64_t>(0);
    out.Archiv = z.get<int64_t>(1);
    // Joins customers and products although it only counts, because the search condition in wo
    // refers to c and p.
    out.Treffer = DB.queryRow("SELECT COUNT(*) FROM `subscriptions` s LEFT JOIN `customers` c ON c.`id` = "
                              "s.`customer_id` LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id`" + wo,
                              p)
                      .get<int64_t>(0);
    const int64_t n = std::max<int64_t>(1, proSeite);
    // Pages count from 1: page 3 with 25 rows starts at offset 50. Page 0 or below shows the first
    // page, and a page size below 1 becomes 1.
    const int64_t ab = std::max<int64_t>(0, seite - 1) * n;
    // The leading blank of wo is cut off because kAboSpalten already ends with one. The id as last
    // sort key fixes the order of rows that are otherwise equal, so none appears on two pages or
    // on none.
    for (const auto& r : DB.query(std::string(kAboSpalten) + wo.substr(1) +
                                      " ORDER BY s.`end_date`, s.`subscription_number`, s.`id` LIMIT " + std::to_string(n) +
                                      " OFFSET " + std::to_string(ab),
                                  p))
      out.Zeilen.push_back(scanAbo(r));
  } catch (...) {
    rethrowWrapped("Abonnements konnten nicht geladen werden");
  }
  return out;
}

std::vector<Subscription> Repository::ListByCustomer(int64_t customerID, const betriebe::BetriebFreigabe& erlaubt) const {
  std::vector<Subscription> out;
  try {
    // The condition from erlaubt becomes part of the SQL, so the limit of 500 applies to rows that
    // already passed it. Newest subscriptions come first, and older ones beyond 500 are left out.
    for (const auto& r : DB.query(std::string(kAboSpalten) + "WHERE s.`customer_id` = ? AND " +
                                      erlaubt.sql("s.`betrieb_id`") + " ORDER BY s.`id` DESC LIMIT 500",
                                  {customerID}))
      out.push_back(scanAbo(r));
  } catch (...) {
    rethrowWrapped("Abonnements konnten nicht geladen werden");
  }
  return out;
}

std::vector<ProductCustomer> Repository::ListCustomersOfProduct(int64_t productID) const {
  std::vector<ProductCustomer> out;
  try {
    // Gives one row per subscription, so a customer holding the product twice appears twice.
    // Active ones come before open ones, then by name; the inner join drops subscriptions without
    // a customer row.
    for (const auto& r : DB.query(
             "SELECT s.`id`, s.`subscription_number`, s.`status`, s.`start_date`, s.`end_date`, s.`auto_renew`, "
             "c.`id`, c.`customer_number`, c.`company_name`, c.`first_name`, c.`last_name` FROM `subscriptions` s "
             "JOIN `customers` c ON c.`id` = s.`customer_id` WHERE s.`product_id` = ? AND s.`status` IN "
             "('aktiv','offen') ORDER BY CASE WHEN s.`status` = 'aktiv' THEN 0 ELSE 1 END, c.`company_name`, "
             "c.`last_name`, c.`first_name`",
             {productID})) {
      ProductCustomer k;
      k.SubscriptionID = r.get<int64_t>(0);
      k.SubscriptionNumber = r.get<std::string>(1);
      k.Status = r.get<std::string>(2);
      k.StartDate = r.at(3).asString();
      k.EndDate = r.at(4).asString();
      k.AutoRenew = r.get<bool>(5);
      k.CustomerID = r.get<int64_t>(6);
      k.CustomerNumber = r.at(7).asString();
      k.CustomerDisplay = kundeAnzeige(r.at(8), r.at(9), r.at(10));
      // Keeps a customer without any name recognisable in the list, for example as "Kunde #42".
      if (k.CustomerDisplay.empty()) k.CustomerDisplay = "Kunde #" + std::to_string(k.CustomerID);
      out.push_back(std::move(k));
    }
  } catch (...) {
    rethrowWrapped("Kunden dieses Abo-Produkts konnten nicht geladen werden");
  }
  return out;
}

Subscription Repository::Get(int64_t id) const {
  return scanAbo(DB.queryRow(std::string(kAboSpalten) + "WHERE s.`id` = ?", {id}));
}

std::vector<SubscriptionInvoice> Repository::Invoices(int64_t id) const {
  std::vector<SubscriptionInvoice> out;
  try {
    // Cancelled invoices are listed too, with their status. AbgerechnetBis leaves those out, so
    // the latest period here can end later than the billed part.
    for (const auto& r : DB.query("SELECT i.`id`, i.`document_id`, i.`period_start`, i.`period_end`, d.`document_number`, "
                                  "d.`status`, d.`total_gross`, d.`is_locked` FROM `subscription_invoice_items` i "
                                  "JOIN `documents` d ON d.`id` = i.`document_id` WHERE i.`subscription_id` = ? "
                                  "ORDER BY i.`period_start` DESC",
                                  {id}))
      out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), normalizeDate(r.at(2)), normalizeDate(r.at(3)),
                     optText(r.at(4)), optText(r.at(5)), r.opt<double>(6), !r.at(7).isNull() && r.get<bool>(7)});
  } catch (...) {
    rethrowWrapped("Abo-Rechnungen konnten nicht geladen werden");
  }
  return out;
}

std::vector<HistoryEntry> Repository::History(int64_t id) const {
  std::vector<HistoryEntry> out;
  try {
    // The LEFT JOIN keeps entries that refer to no document. COALESCE turns their missing lock
    // flag into 0, so it can be read as a bool without a check for NULL.
    for (const auto& r : DB.query("SELECT h.`id`, h.`action`, h.`details`, h.`document_id`, h.`created_at`, "
                                  "d.`document_number`, d.`status`, COALESCE(d.`is_locked`, 0) FROM "
                                  "`subscription_history` h LEFT JOIN `documents` d ON d.`id` = h.`document_id` "
                                  "WHERE h.`subscription_id` = ? ORDER BY h.`id` DESC",
                                  {id})) {
      HistoryEntry e;
      e.ID = r.get<int64_t>(0);
      e.Action = r.get<std::string>(1);
      e.Details = optText(r.at(2));
      e.DocumentID = r.opt<int64_t>(3);
      e.CreatedAt = r.at(4).asString();
      e.DocumentNumber = optText(r.at(5));
      e.DocumentStatus = optText(r.at(6));
      e.DocumentIsLocked = r.get<bool>(7);
      out.push_back(std::move(e));
    }
  } catch (...) {
    rethrowWrapped("Abo-Verlauf konnte nicht geladen werden");
  }
  return out;
}

void Repository::Log(int64_t id, const std::string& action, const std::string& details, int64_t documentID,
                     int64_t userID) const {
  // A failed entry is only logged and does not disturb the caller's work. LogTx() differs: it
  // writes within the caller's transaction and lets errors through, so entry and change succeed or
  // fail together.
  try {
    auto s = DB.conn();
    historieSchreiben(s, id, action, details, documentID, userID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo " + std::to_string(id) + ": Verlaufseintrag nicht gespeichert: " + e.what());
  }
}

void Repository::LogTx(db::Tx& tx, int64_t id, const std::string& action, const std::string& details,
                       int64_t documentID, int64_t userID) const {
  historieSchreiben(tx, id, action, details, documentID, userID);
}

// Checks the input and settles the default values without writing anything. The result is
// complete, so SpeichernTx() can be repeated with it after a failed attempt.
AboSpeicherung Repository::Vorbereiten(int64_t betriebID, int64_t id, const SubscriptionInput& in) const {
  if (in.CustomerID <= 0 || in.ProductID <= 0 || trim(in.StartDate).empty())
    throw Invalid("bitte Kunde, Abo-Produkt und Startdatum angeben");
  if (!betriebe::istDatum(in.StartDate)) throw Invalid("bitte ein gültiges Startdatum angeben");
  // Quantity and own price within their columns: the batch billing makes
  // documents of them.
  schema::MengePruefen("subscriptions", "quantity", in.Quantity, "Menge");
  if (in.UseCustomPrice) schema::BetragPruefen("subscriptions", "price_net", in.PriceNet, "Preis netto");
  AboSpeicherung v;
  v.BetriebID = betriebID;
  v.ID = id;
  v.In = in;
  Product produkt;
  try {
    produkt = (Products ? *Products : ProductRepository(DB)).Get(in.ProductID);
  } catch (...) {
    throw NotFound("Abo-Produkt nicht gefunden");
  }
  // A product of another Betrieb gets the same answer as one that does not exist.
  if (produkt.BetriebID != betriebID) throw NotFound("Abo-Produkt nicht gefunden");

  // The end date comes from the first source that has one: the input, then the stored row of an
  // existing subscription, then the end of the first period counted from the start date.
  std::string ende = in.EndDate;
  if (ende.empty() && id > 0) {
    try {
      if (auto r = DB.queryOpt("SELECT `end_date` FROM `subscriptions` WHERE `id` = ? AND `betrieb_id` = ?",
                               {id, betriebID}))
        ende = normalizeDate(r->at(0));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Abo: Enddatum nicht lesbar: ") + e.what());
    }
  }
  if (ende.empty())
    ende = betriebe::InitialPeriod(in.StartDate, PeriodKeyFor(in.BillingPeriod, produkt.BillingPeriod,
                                                              produkt.DurationMonths))
               .End;
  v.Ende = ende;
  v.Preis = in.UseCustomPrice ? db::Value(in.PriceNet) : db::Value();
  const auto& stati = Statuses();
  // Unknown values for status, trigger and billing lead do not fail the save; they are replaced by
  // "offen", "payment" and "0".
  v.Status = std::find(stati.begin(), stati.end(), in.Status) != stati.end() ? in.Status : std::string("offen");
  v.Ausloeser = (in.ActivationTrigger == "invoice" || in.ActivationTrigger == "payment" ||
                 in.ActivationTrigger == "either")
                    ? in.ActivationTrigger
                    : std::string("payment");
  v.Zahlart = in.PaymentMethod.empty() ? std::string("bank_transfer") : in.PaymentMethod;
  v.Frist = std::find(kFristen.begin(), kFristen.end(), trim(in.BillingLead)) != kFristen.end()
                ? trim(in.BillingLead)
                : std::string("0");
  v.Vereinbart = trim(in.TermEnd);
  // A product that cannot be renewed needs an agreed end, so that NaechsterZeitraum() has a limit
  // to stop at.
  if (v.Vereinbart.empty() && produkt.NonRenewable) v.Vereinbart = ende;
  v.Verlaengern = in.AutoRenew;
  // A cancelled subscription must not renew whatever the form says, and it needs an end date,
  // which kuendigungVermerken() later stores as the effective date.
  if (v.Status == "gekuendigt") {
    v.Verlaengern = false;
    if (v.Vereinbart.empty()) v.Vereinbart = ende;
  }
  // Choosing to send switches billing on as well. It has to happen here, because
  // automatikSpeichern() would otherwise drop AutoSend when AutoBilling is off.
  if (v.In.AutoSend) v.In.AutoBilling = true;
  // Rounds to thousandths: 1.23456 becomes floor(1234.56 + 0.5) / 1000 = 1.235. The value 0 stands
  // for "not given": a new row then gets 1, and an existing row keeps its quantity.
  v.Menge = in.Quantity <= 0 ? 0 : std::floor(in.Quantity * 1000 + 0.5) / 1000;
  v.Rhythmus = rhythmusSpeichern(in.BillingPeriod, produkt);
  return v;
}

int64_t Repository::SpeichernTx(db::Tx& tx, const AboSpeicherung& v) const {
  const SubscriptionInput& in = v.In;
  const db::Value bestellt = in.OrderDate.empty() ? db::Value() : db::Value(in.OrderDate);
  const db::Value notiz = in.Notes.empty() ? db::Value() : db::Value(in.Notes);
  const db::Value vereinbartWert = v.Vereinbart.empty() ? db::Value() : db::Value(v.Vereinbart);
  const int64_t betriebID = v.BetriebID, id = v.ID;
  int64_t neueID = id;
  SchalterStand vorher;
  if (id <= 0) {
    std::string nummer = trim(in.SubscriptionNumber);
    // Must come before the number is looked up; a number read before the lock could be taken by a
    // parallel save in the meantime.
    betriebSperren(tx, betriebID);
    if (nummer.empty()) {
      try {
        nummer = nextSubscriptionNumberTx(tx, betriebID, int(uhr::heute().year()));
      } catch (...) {
        rethrowWrapped("Abonnement-Nummer konnte nicht ermittelt werden");
      }
    }
    try {
      neueID = tx.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, "
                       "`product_id`, `order_date`, `start_date`, `end_date`, `price_net`, `auto_renew`, "
                       "`payment_method`, `activation_trigger`, `status`, `notes`, `term_end`, `billing_lead`, "
                       "`quantity`, `billing_period`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {betriebID, nummer, in.CustomerID, in.ProductID, bestellt, in.StartDate, v.Ende, v.Preis,
                        v.Verlaengern, v.Zahlart, v.Ausloeser, v.Status, notiz, vereinbartWert, v.Frist,
                        v.Menge > 0 ? v.Menge : 1.0, v.Rhythmus})
                   .lastInsertId;
    } catch (const std::exception& e) {
      // Transient errors pass on unwrapped, so that db::mitWiederholung() in Save() still sees
      // their original type and can run the transaction again.
      if (db::isTransient(e)) throw;
      rethrowWrapped("Abonnement konnte nicht angelegt werden");
    }
  } else {
    // Read before the UPDATE, so that automatikSpeichern() can tell switching on from changing an
    // automation that is already on.
    vorher = automatikStand(tx, id);
    // Only a row that differs is written and noted in its history: a form
    // saved unchanged changes nothing, and a value set, changed or cleared
    // alone is written (the comparison is null-safe, a change to or from
    // empty counts).
    const std::vector<std::pair<const char*, db::Value>> spalten = {
        {"customer_id", in.CustomerID}, {"product_id", in.ProductID},   {"order_date", bestellt},
        {"start_date", in.StartDate},   {"end_date", v.Ende},           {"price_net", v.Preis},
        {"auto_renew", v.Verlaengern},  {"payment_method", v.Zahlart}, {"activation_trigger", v.Ausloeser},
        {"status", v.Status},           {"notes", notiz},               {"term_end", vereinbartWert},
        {"billing_lead", v.Frist},      {"billing_period", v.Rhythmus}};
    std::string setzen, anders;
    db::Params p, q;
    // Builds two texts from one list: the assignments, and a condition that is true when at least
    // one column differs. p and q collect the same values because each appears once in either
    // part.
    for (const auto& [name, wert] : spalten) {
      const std::string c = std::string("`") + name + "`";
      setzen += (setzen.empty() ? "" : ", ") + c + " = ?";
      p.push_back(wert);
      anders += (anders.empty() ? "" : " OR ") + db::nullsicherAnders(tx.dialect(), c);
      q.push_back(wert);
    }
    // A quantity of 0 keeps the stored one. The value is bound twice, for the test and for the
    // assignment, and the comparison below follows the same rule.
    setzen += ", `quantity` = CASE WHEN ? > 0 THEN ? ELSE `quantity` END";
    p.insert(p.end(), {v.Menge, v.Menge});
    anders += " OR (? > 0 AND NOT (`quantity` = ?))";
    q.insert(q.end(), {v.Menge, v.Menge});
    // Parameters must follow the order of the question marks: first the assignments, then id and
    // Betrieb, last the comparison values from q.
    p.insert(p.end(), {id, betriebID});
    p.insert(p.end(), q.begin(), q.end());
    try {
      const auto e = tx.exec("UPDATE `subscriptions` SET " + setzen + " WHERE `id` = ? AND `betrieb_id` = ? AND (" +
                                 anders + ")",
                             p);
      // An affected row means that something really changed, because the condition skips equal
      // rows. A form saved unchanged therefore leaves no entry.
      if (e.rowsAffected > 0) historieSchreiben(tx, id, "bearbeitet", "Stammdaten aktualisiert", 0, in.AutomatikVon);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Abonnement konnte nicht aktualisiert werden");
    }
  }
  // Runs for new and changed rows alike, and needs the id that the INSERT has just returned.
  kuendigungVermerken(tx, neueID, v.Status, v.Vereinbart);
  // A new subscription whose first period is due already (on its start
  // day the day before it) is billed from that day on.
  std::string ab = uhr::heuteISO();
  // Say today is 2025-03-10. If the start is 2025-03-12 and the first due day 2025-03-05, the
  // automation counts from 2025-03-05. With a start of 2025-03-01, before today, it counts from
  // today, since earlier periods may have been billed by hand.
  if (id <= 0)
    if (const std::string faellig = betriebe::BillingLeadEarliestDate(in.StartDate, v.Frist);
        faellig.size() == 10 && faellig < ab && in.StartDate >= ab)
      ab = faellig;
  const std::string text = automatikSpeichern(tx, neueID, vorher, in, ab);
  // An empty text means that the switches stayed as they were, so no entry is written.
  if (!text.empty()) historieSchreiben(tx, neueID, "Automatik", text, 0, in.AutomatikVon);
  return neueID;
}

int64_t Repository::Save(int64_t betriebID, int64_t id, const SubscriptionInput& in) const {
  // Prepared once, outside the retry. A repeated attempt runs the whole transaction again, so the
  // subscription number is looked up afresh.
  const AboSpeicherung v = Vorbereiten(betriebID, id, in);
  // Row, number, cancellation marks, automation switches and their history
  // entry commit together: a subscription is never stored half.
  return db::mitWiederholung([&] { return DB.transaction([&](db::Tx& tx) { return SpeichernTx(tx, v); }); });
}

void Repository::Delete(int64_t id) const {
  DB.transaction([&](db::Tx& tx) {
    int64_t n = 0;
    try {
      n = tx.queryRow("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `subscription_id` = ?", {id})
              .get<int64_t>(0);
    } catch (...) {
      rethrowWrapped("Abonnement konnte nicht geprüft werden");
    }
    // Counts every billed period, those of cancelled invoices included. The check shares the
    // transaction with the deletes, and throwing here leaves both tables untouched.
    if (n > 0) throw Refused("für dieses Abo existieren bereits Rechnungen");
    try {
      // The history goes first, while the subscription it refers to still exists.
      tx.exec("DELETE FROM `subscription_history` WHERE `subscription_id` = ?", {id});
    } catch (...) {
      rethrowWrapped("Abo-Historie konnte nicht gelöscht werden");
    }
    try {
      tx.exec("DELETE FROM `subscriptions` WHERE `id` = ?", {id});
    } catch (...) {
      rethrowWrapped("Abonnement konnte nicht gelöscht werden");
    }
  });
}

// --- preview, start, release --------------------------------------------------------

AboVorschau BerechneVorschau(const Product& p, const std::string& start, const std::string& key, bool eigenerPreis,
                             double menge, double preis) {
  AboVorschau v;
  const std::string produktKey = PeriodKeyFor("", p.BillingPeriod, p.DurationMonths);
  const std::string wirksam = PeriodKeyFor(key, p.BillingPeriod, p.DurationMonths);
  v.RhythmusKey = wirksam;
  v.Rhythmus = PeriodSpecFor(wirksam).Label;
  v.ProduktRhythmus = PeriodSpecFor(produktKey).Label;
  // Uses the same conversion as Subscription::EffectivePrice(), so the preview and a stored
  // subscription arrive at the same unit price.
  v.Einzelpreis = EinzelpreisJeZeitraum(eigenerPreis, p.BillingPeriod, p.DurationMonths, key, preis, p.PriceNet);
  v.Umgerechnet = !eigenerPreis && wirksam != produktKey;
  v.Menge = menge <= 0 ? 1 : menge;
  // Each step builds on the rounded one before. Three pieces at 9.99 give net 29.97, at 19 percent
  // tax 5.69 (from 5.6943) and gross 35.66, so the three amounts shown always add up.
  v.Netto = money::RoundN(v.Menge * v.Einzelpreis, 2);
  v.Steuer = money::RoundN(v.Netto * p.TaxRate / 100, 2);
  v.Brutto = money::RoundN(v.Steuer + v.Netto, 2);
  v.Steuersatz = p.TaxRate;
  const double jahr = PeriodSpecFor(wirksam).PerYear;
  v.Monatswert = money::RoundN(jahr * v.Netto / 12, 2);
  v.Jahreswert = money::RoundN(jahr * v.Netto, 2);
  v.Frist = p.NoticePeriodDays;
  v.Mindestlaufzeit = p.MinTermPeriods;
  v.NichtVerlaengerbar = p.NonRenewable;
  // Without a valid start date the amounts are still filled in; only the first period and the end
  // of the minimum term stay unset.
  if (betriebe::istDatum(start)) {
    const Period erster = betriebe::InitialPeriod(start, wirksam);
    v.ErsterVon = erster.Start;
    v.ErsterBis = erster.End;
    v.MindestlaufzeitBis = betriebe::mindestlaufzeitEnde(start, produktKey, wirksam, int(p.MinTermPeriods));
  }
  return v;
}

std::string StartDateForProduct(const db::DB* db, int64_t productID, const std::string& bestellt) {
  // The order date is the fallback throughout: no database, no product id, no such product or a
  // failed read all return it unchanged. A read error is logged and does not reach the caller.
  if (!db || productID <= 0) return bestellt;
  try {
    const auto r = db->queryOpt("SELECT `start_date_rule`, `start_day` FROM `subscription_products` WHERE `id` = ?",
                                {productID});
    if (!r) return bestellt;
    return betriebe::StartDateFor(r->at(0).asString(), r->at(1).isNull() ? 0 : int(r->get<int64_t>(1)), bestellt);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo-Produkt " + std::to_string(productID) + ": Startregel nicht lesbar: " + e.what());
    return bestellt;
  }
}

// Moves end_date back to what is still billed, once invoice items are gone, so it must be called
// after their removal. If items up to 2025-02-28 remain, an end date of 2025-03-31 returns to
// 2025-02-28. A failure is logged and the loop goes on with the next subscription.
void ReleaseBilledPeriods(const db::DB& db, const std::vector<int64_t>& ids) {
  std::set<int64_t> gesehen;
  for (int64_t id : ids) {
    // Ids of 0 or less are skipped, and insert() reports an id seen before, so a subscription with
    // several removed items is handled once.
    if (id <= 0 || !gesehen.insert(id).second) continue;
    std::string neu;
    try {
      neu = normalizeDate(
          db.queryRow("SELECT MAX(`period_end`) FROM `subscription_invoice_items` WHERE `subscription_id` = ?", {id})
              .at(0));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abo " + std::to_string(id) + ": abgerechnete Zeiträume unlesbar: " + e.what());
      continue;
    }
    // MAX over no rows is NULL, which normalizeDate() turns into an empty string. With nothing
    // billed, the end of the first period counts, worked out from the start date and the rhythm in
    // force.
    if (neu.empty()) {
      try {
        const auto r = db.queryOpt("SELECT s.`start_date`, s.`billing_period`, p.`billing_period`, p.`duration_months` "
                                   "FROM `subscriptions` s LEFT JOIN `subscription_products` p ON p.`id` = "
                                   "s.`product_id` WHERE s.`id` = ?",
                                   {id});
        if (!r) continue;
        neu = betriebe::InitialPeriod(normalizeDate(r->at(0)),
                                      PeriodKeyFor(eigenerRhythmus(r->at(1).asString()), r->at(2).asString(),
                                                   r->at(3).isNull() ? 0 : r->get<int64_t>(3)))
                  .End;
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Abo " + std::to_string(id) + ": Beginn nicht lesbar: " + e.what());
        continue;
      }
      if (neu.empty()) continue;
    }
    try {
      // The condition allows only a move backwards: an end date that is equal or earlier stays as
      // it is.
      db.exec("UPDATE `subscriptions` SET `end_date` = ? WHERE `id` = ? AND `end_date` > ?", {neu, id, neu});
    } catch (const std::exception& e) {
      log::line(log::kWarnung,
                "Abo " + std::to_string(id) + ": abgerechnet-bis-Datum konnte nicht zurückgenommen werden: " + e.what());
    }
  }
}

}  // namespace kh::subscriptions
