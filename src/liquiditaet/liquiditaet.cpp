/*
 * Builds a liquidity forecast in calendar weeks from the money held on the reference date and the
 * payments expected up to a horizon. Berechnen first lets bestaende compute the opening balance,
 * then collects signed items from five sources (incoming money positive, outgoing negative), sorts
 * them and hands them to wochenBilden. The sources share a Kontext and may also add overdue totals
 * to the forecast through it. Dates travel as YYYY-MM-DD text, so plain string comparison is
 * chronological. The item list must be sorted before the weeks are formed, because it is consumed
 * in a single pass.
 */
#include "liquiditaet/liquiditaet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "betriebe/stamm/abo_perioden.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/kontenlisten.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::liquiditaet {

namespace {

using namespace std::chrono;

double r2(double x) { return money::Round2(x); }

// Accepts exactly YYYY-MM-DD. The digit check comes before stoi so that stoi cannot throw, and
// ok() rejects days the calendar does not have, such as 2025-02-30.
std::optional<year_month_day> lesen(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  const year_month_day d{year(std::stoi(s.substr(0, 4))), month(unsigned(std::stoi(s.substr(5, 2)))),
                         day(unsigned(std::stoi(s.substr(8, 2))))};
  if (!d.ok()) return std::nullopt;
  return d;
}

// The zero padding is essential: comparisons throughout rely on text order being date order, and
// "2025-9-01" would sort after "2025-10-01".
std::string text(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

std::string zehn(const std::string& s) { return ersteZeichen(trim(s), 10); }

// " AND col IN (?,…)" for the chosen businesses; nothing for all, never true for none.
std::string inListe(const std::string& spalte, const std::optional<std::vector<int64_t>>& betriebe,
                    db::Params& params) {
  if (!betriebe) return "";
  // An empty selection must not reach IN (), which is not valid SQL, and must not be mistaken for
  // no restriction, which is what nullopt means.
  if (betriebe->empty()) return " AND 1 = 0";
  // Appends the ids to params while the text is built. Values for placeholders further left in the
  // statement must therefore already be in params, and the query may run only after this call.
  return " AND " + spalte + " IN (" + db::inListe(*betriebe, params) + ")";
}

// Expects company, first name and last name in three adjacent columns starting at firma; the
// queries using it must keep that order. The personal name steps in when the company is blank.
std::string gegenueber(const db::Row& row, size_t firma) {
  const std::string f = trim(row.at(firma).asString());
  if (!f.empty()) return f;
  return trim(row.at(firma + 1).asString() + " " + row.at(firma + 2).asString());
}

double zahl(const db::Row& row, size_t i) { return row.at(i).isNull() ? 0.0 : row.at(i).asDouble(); }

// Runs fn and passes its result through. On failure the source's name goes to rethrowWrapped,
// which is called inside the handler while the original exception is still current.
template <class F>
auto quelle(const std::string& name, F&& fn) {
  try {
    return fn();
  } catch (const std::exception&) {
    rethrowWrapped(name);
  }
}

// Shared by the balance and the sources for the length of one Berechnen call. The members are
// references, so it must not outlive that call, and writes to v land directly in the result.
struct Kontext {
  const db::DB& db;
  const std::optional<std::vector<int64_t>>& betriebe;
  Vorschau& v;
  const std::set<int64_t>& konten;
};

// The overdue rule: an item dated before the reference date moves to it.
// Returns false when the item lies after the horizon.
bool faellig(Posten& p, const Vorschau& v) {
  // Text comparison, so an item due on the reference date itself is not overdue. The item is
  // changed in place; callers read p.Ueberfaellig only after this call.
  if (p.Datum < v.Stichtag) {
    p.Ueberfaellig = true;
    p.Datum = v.Stichtag;
  }
  return p.Datum <= v.Bis;
}

// Open invoices come in as positive items, credit notes still to be refunded as negative ones.
// Only locked documents with an open status are read.
std::vector<Posten> ausgangsrechnungen(Kontext& k) {
  db::Params params;
  const std::string sql =
      "SELECT d.`id`, d.`document_type`, d.`document_number`, d.`document_date`, d.`due_date`, d.`total_gross`, "
      "d.`paid_amount`, c.`company_name`, c.`first_name`, c.`last_name`, c.`default_payment_terms_days` "
      "FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE d.`is_locked` = 1 AND "
      "d.`document_type` IN ('invoice', 'credit_note') AND d.`status` IN ('open', 'sent', 'partially_paid', "
      "'overdue')" +
      inListe("d.`betrieb_id`", k.betriebe, params) + " ORDER BY d.`id`";
  const auto rows = quelle("offene Ausgangsrechnungen", [&] { return k.db.query(sql, params); });
  std::vector<Posten> out;
  for (const auto& row : rows) {
    const bool gutschrift = row.at(1).asString() == "credit_note";
    const double tg = zahl(row, 5), bezahlt = zahl(row, 6);
    // Credit notes are stored with a negative total, so the sign is turned to get the open amount:
    // a total of -119 with 50 already refunded leaves 119 - 50 = 69, which becomes an item of -69
    // below.
    const double offen = r2(gutschrift ? -tg - bezahlt : tg - bezahlt);
    // Less than half a cent counts as settled. This also drops overpaid documents, whose open
    // amount is negative.
    if (offen <= 0.004) continue;
    Posten p;
    p.Art = gutschrift ? "gutschrift" : "rechnung";
    p.Text = (gutschrift ? "Erstattung Gutschrift " : "Rechnung ") + row.at(2).asString();
    p.Gegenueber = gegenueber(row, 7);
    p.Betrag = gutschrift ? -offen : offen;
    p.Datum = zehn(row.at(4).asString());
    // Without a due date the customer's payment terms count from the document date, or 14 days if
    // the customer has none.
    if (p.Datum.empty())
      p.Datum = plusTage(zehn(row.at(3).asString()), row.at(10).isNull() ? 14 : int(row.at(10).asInt()));
    p.Link = "/betriebe/invoices/" + row.at(0).asString();
    if (!faellig(p, k.v)) continue;
    // Only receivables enter this total; an overdue refund is moved to the reference date but not
    // added here. Items beyond the horizon have already been skipped.
    if (p.Ueberfaellig && p.Betrag > 0) k.v.Ueberfaellig = r2(k.v.Ueberfaellig + p.Betrag);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Posten> eingangsrechnungen(Kontext& k) {
  db::Params params;
  const std::string sql =
      "SELECT `id`, `invoice_number`, `vendor_name`, `invoice_date`, `due_date`, `total_gross`, `currency`, "
      "`exchange_rate`, `paid_amount` FROM `incoming_invoices` WHERE `status` IN ('new', 'checked', 'booked') AND "
      "`total_gross` > 0" +
      inListe("`betrieb_id`", k.betriebe, params) + " ORDER BY `id`";
  const auto rows = quelle("offene Eingangsrechnungen", [&] { return k.db.query(sql, params); });
  std::vector<Posten> out;
  for (const auto& row : rows) {
    const std::string waehrung = trim(row.at(6).asString());
    double kurs = zahl(row, 7);
    // The rate is foreign currency per euro, hence the division: 110 at a rate of 1.10 is 100
    // euros. Euro invoices and those without a rate use 1, which also avoids dividing by zero. The
    // paid amount is subtracted unconverted, so it is taken to be in euros.
    if (waehrung.empty() || waehrung == "EUR" || kurs == 0) kurs = 1;
    const double offen = r2(zahl(row, 5) / kurs - zahl(row, 8));
    if (offen <= 0.004) continue;
    Posten p;
    p.Art = "eingang";
    p.Text = "Eingangsrechnung " + row.at(1).asString();
    p.Gegenueber = row.at(2).asString();
    p.Betrag = -offen;
    p.Datum = zehn(row.at(4).asString());
    if (p.Datum.empty()) p.Datum = plusTage(zehn(row.at(3).asString()), 14);
    p.Link = "/betriebe/incoming/" + row.at(0).asString();
    if (!faellig(p, k.v)) continue;
    // Kept as a positive sum although the item itself is negative.
    if (p.Ueberfaellig) k.v.UeberfaelligAus = r2(k.v.UeberfaelligAus + offen);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Posten> dauerbuchungen(Kontext& k) {
  const auto vorlagen =
      quelle("wiederkehrende Buchungen", [&] { return finance::DauerbuchungRepository(k.db).List(k.betriebe); });
  std::vector<Posten> out;
  for (const auto& d : vorlagen) {
    // Only a template with exactly one liquidity account moves money; one
    // between two of them (a transfer) or between none leaves the balance.
    const bool soll = k.konten.count(d.DebitAccountID) > 0, haben = k.konten.count(d.CreditAccountID) > 0;
    if (soll == haben) continue;
    // The lower bound lies before any real date so that occurrences still pending from the past
    // are asked for too; faellig then moves them to the reference date.
    for (const auto& termin : d.Termine("0000-01-01", k.v.Bis)) {
      Posten p;
      p.Datum = termin;
      p.Art = "dauerbuchung";
      p.Text = d.Title;
      // A debit on a liquidity account increases it, so the amount comes in; a credit takes it
      // out.
      p.Betrag = soll ? d.Amount : -d.Amount;
      p.Link = "/finance/dauerbuchungen/" + std::to_string(d.ID) + "/edit";
      if (faellig(p, k.v)) out.push_back(std::move(p));
    }
  }
  return out;
}

// Turns active contracts into outgoing instalments. The start date stays the anchor for each
// further due date, while faelligAm walks from one to the next.
std::vector<Posten> vertraege(Kontext& k) {
  db::Params params;
  const std::string sql =
      "SELECT `id`, `title`, `partner_name`, `start_date`, `end_date`, `interval_months`, `amount_net`, `vat_rate` "
      "FROM `betrieb_contracts` WHERE `is_active` = 1 AND `start_date` IS NOT NULL" +
      inListe("`betrieb_id`", k.betriebe, params) + " ORDER BY `id`";
  const auto rows = quelle("Verträge", [&] { return k.db.query(sql, params); });
  std::vector<Posten> out;
  for (const auto& row : rows) {
    const int intervall = int(row.at(5).isNull() ? 0 : row.at(5).asInt());
    const double netto = zahl(row, 6);
    // An interval of zero would give no next due date, and a contract without a positive net
    // amount moves no money.
    if (intervall <= 0 || netto <= 0) continue;
    const double rate = r2(netto * (1 + zahl(row, 7) / 100));
    const std::string start = zehn(row.at(3).asString()), ende = zehn(row.at(4).asString());
    std::string faelligAm = start;
    // Instalments before the reference date are stepped over, not carried forward as overdue like
    // the items of other sources. The fixed limits on both loops make them end even if the due
    // date should fail to advance.
    for (int i = 0; i < 400 && !faelligAm.empty() && faelligAm < k.v.Stichtag; ++i)
      faelligAm = finance::DauerbuchungNaechsteFaelligkeit(start, faelligAm, intervall);
    for (int i = 0; i < 60 && !faelligAm.empty() && faelligAm <= k.v.Bis; ++i) {
      // An instalment falling on the end date itself still counts.
      if (!ende.empty() && faelligAm > ende) break;
      Posten p;
      p.Datum = faelligAm;
      p.Art = "vertrag";
      p.Text = "Vertrag: " + row.at(1).asString();
      p.Gegenueber = row.at(2).asString();
      p.Betrag = -rate;
      p.Link = "/betriebe/contracts/" + row.at(0).asString() + "/edit";
      out.push_back(std::move(p));
      faelligAm = finance::DauerbuchungNaechsteFaelligkeit(start, faelligAm, intervall);
    }
  }
  return out;
}

// Expects income from subscriptions that renew automatically, one item for each billing period
// starting within the horizon.
std::vector<Posten> abos(Kontext& k) {
  db::Params params;
  const std::string sql =
      "SELECT s.`id`, s.`subscription_number`, s.`end_date`, s.`start_date`, s.`term_end`, s.`auto_renew`, "
      "s.`billing_period`, COALESCE(s.`quantity`, 1), s.`price_net`, p.`price_net`, p.`tax_rate`, "
      "p.`billing_period`, p.`name`, COALESCE(p.`duration_months`, 0), COALESCE(bt.`tax_scheme`, 'standard'), "
      "c.`company_name`, c.`first_name`, c.`last_name` FROM `subscriptions` s "
      "JOIN `subscription_products` p ON p.`id` = s.`product_id` LEFT JOIN `customers` c ON c.`id` = "
      "s.`customer_id` LEFT JOIN `betriebe` bt ON bt.`id` = s.`betrieb_id` WHERE s.`status` IN ('aktiv', 'offen')" +
      inListe("s.`betrieb_id`", k.betriebe, params) + " ORDER BY s.`id`";
  const auto rows = quelle("Abos", [&] { return k.db.query(sql, params); });
  std::vector<Posten> out;
  for (const auto& row : rows) {
    // Small businesses charge no VAT, so the product's rate is ignored for them.
    const double satz = row.at(14).asString() == "small_business" ? 0 : zahl(row, 10);
    // A price on the subscription itself overrides the product price, even when it is 0; only NULL
    // falls back. With quantity 2, a price of 10 and 19 % the item is 2 * 10 * 1.19 = 23.80.
    const double preis = row.at(8).isNull() ? zahl(row, 9) : zahl(row, 8);
    const double brutto = r2(preis * zahl(row, 7) * (1 + satz / 100));
    if (brutto <= 0.004 || zahl(row, 5) == 0) continue;
    const std::string key =
        betriebe::PeriodKeyFor(row.at(6).asString(), row.at(11).asString(), row.at(13).asInt());
    std::string ende = zehn(row.at(2).asString());
    // The end of the current period is the starting point for the renewals, so without it there is
    // nothing to project.
    if (ende.empty()) continue;
    const std::string start = zehn(row.at(3).asString()), laufzeit = zehn(row.at(4).asString());
    for (int i = 0; i < 60; ++i) {
      const auto [von, bis] = betriebe::RenewalPeriodAb(ende, key, start);
      if (von.empty() || von > k.v.Bis) break;
      // A period starting after the end of the term is no longer expected; one starting on that
      // day still is.
      if (!laufzeit.empty() && von > laufzeit) break;
      Posten p;
      // Payment is assumed 14 days after the period starts. The loop checks the period start
      // against the horizon, so faellig is still needed to drop items whose payment falls beyond
      // it.
      p.Datum = plusTage(von, 14);
      p.Art = "abo";
      p.Text = "Abo " + row.at(1).asString() + ": " + row.at(12).asString();
      p.Gegenueber = gegenueber(row, 15);
      p.Betrag = brutto;
      p.Link = "/subscriptions/" + row.at(0).asString() + "/edit";
      if (faellig(p, k.v)) out.push_back(std::move(p));
      // Moves on to the next period; without this each round would yield the same one.
      ende = bis;
    }
  }
  return out;
}

// Computes the opening balance as debits minus credits on the liquidity accounts, up to and
// including the reference date. It must run before wochenBilden, which starts from Startbestand.
void bestaende(Kontext& k) {
  if (k.konten.empty()) {
    k.v.Hinweise.push_back("Keine Bank- oder Kassenkonten im Kontenrahmen gefunden – der Startbestand ist 0.");
    return;
  }
  std::vector<int64_t> ids(k.konten.begin(), k.konten.end());
  const std::string in = "(" + db::platzhalter(ids.size()) + ")";
  std::map<int64_t, double> saldo;
  for (const char* seite : {"debit", "credit"}) {
    db::Params params(ids.begin(), ids.end());
    // The order of the values must match the placeholders: account ids, then the date, then the
    // businesses that inListe appends.
    params.push_back(k.v.Stichtag);
    const std::string sql = std::string("SELECT `") + seite + "_account_id`, SUM(`amount`) FROM `bookings` WHERE `" +
                            seite + "_account_id` IN " + in + " AND `booking_date` <= ?" +
                            inListe("`betrieb_id`", k.betriebe, params) + " GROUP BY `" + seite + "_account_id`";
    for (const auto& row : k.db.query(sql, params))
      saldo[row.at(0).asInt()] += (std::string(seite) == "debit" ? 1 : -1) * zahl(row, 1);
  }
  const db::Params params(ids.begin(), ids.end());
  for (const auto& row : k.db.query("SELECT `id`, `account_number`, `name` FROM `chart_of_accounts` WHERE `id` IN " +
                                        in + " ORDER BY `account_number`, `id`",
                                    params)) {
    const int64_t id = row.at(0).asInt();
    // An account without bookings has no entry yet; operator[] creates it with 0. Such accounts
    // are left out of the listing but do not change the total.
    const double s = r2(saldo[id]);
    if (s != 0) k.v.Konten.push_back({id, trim(row.at(1).asString() + " " + row.at(2).asString()), s});
    k.v.Startbestand = r2(k.v.Startbestand + s);
  }
}

// ISO 8601 week number: a week belongs to the year that contains its Thursday. For Monday
// 2024-12-30 the Thursday is 2025-01-02, one day after 1 January, so 1 / 7 + 1 gives week 1.
int isoWoche(year_month_day d) {
  const sys_days t{d};
  const weekday wd{t};
  const int iso = int(wd.iso_encoding());  // Monday 1 … Sunday 7
  const year_month_day donnerstag{t + days(4 - iso)};
  const sys_days jahresanfang{donnerstag.year() / January / 1};
  return int((sys_days(donnerstag) - jahresanfang).count() / 7 + 1);
}

// Distributes the items over weeks from Monday to Sunday and carries the balance along. Requires
// posten sorted by date, with no date after v.Bis, and Startbestand already set.
void wochenBilden(Vorschau& v, std::vector<Posten>& posten) {
  const auto stichtag = lesen(v.Stichtag);
  // An unreadable reference date is rejected here; plusTage lets it pass unchanged earlier on.
  if (!stichtag) throw Error("Liquiditätsvorschau: Stichtag " + quote(v.Stichtag) + " ist kein Datum");
  const sys_days t{*stichtag};
  const int iso = int(weekday(t).iso_encoding());
  // Goes back to the Monday of the reference week, so the first week may begin before the
  // reference date: for Wednesday 2025-01-01 that is 2024-12-30.
  sys_days montag = t - days(iso - 1);
  double bestand = v.Startbestand;
  // The low point starts with the opening balance, so a forecast that never falls below it reports
  // the reference date.
  v.Tiefstand = v.Startbestand;
  v.TiefstandDatum = v.Stichtag;
  size_t i = 0;
  while (text(year_month_day(montag)) <= v.Bis) {
    Woche w;
    w.Von = text(year_month_day(montag));
    w.Bis = text(year_month_day(montag + days(6)));
    w.KW = isoWoche(year_month_day(montag));
    // The index runs on across the weeks, so each item is booked once. The last week may reach
    // beyond v.Bis and thus covers items due on the final day.
    while (i < posten.size() && posten[i].Datum <= w.Bis) {
      const Posten& p = posten[i++];
      if (p.Betrag >= 0) w.Ein = r2(w.Ein + p.Betrag);
      else w.Aus = r2(w.Aus + std::abs(p.Betrag));
      w.Posten.push_back(p);
    }
    w.Saldo = r2(w.Ein - w.Aus);
    // Rounding at each step keeps floating-point residue from building up and tipping the
    // comparisons below.
    bestand = r2(bestand + w.Saldo);
    w.Bestand = bestand;
    w.Unterdeckung = bestand < v.Mindestbestand;
    // Strictly less, so among equally low weeks the earliest one is kept. Balances are compared at
    // week ends; a dip within a week does not show.
    if (bestand < v.Tiefstand) {
      v.Tiefstand = bestand;
      v.TiefstandDatum = w.Bis;
    }
    v.SummeEin = r2(v.SummeEin + w.Ein);
    v.SummeAus = r2(v.SummeAus + w.Aus);
    v.Wochen.push_back(std::move(w));
    montag += days(7);
  }
  v.Endbestand = bestand;
  if (v.Tiefstand < 0) {
    const std::string datum = lesen(v.TiefstandDatum) ? fmtde::formatDateDE(v.TiefstandDatum) : v.TiefstandDatum;
    v.Hinweise.push_back("Der Bestand wird voraussichtlich negativ – Tiefstand " + fmtGeld(v.Tiefstand) +
                         " in der Woche bis " + datum + ".");
  }
  if (v.Ueberfaellig > 0)
    v.Hinweise.push_back("Überfällige Forderungen über " + fmtGeld(v.Ueberfaellig) +
                         " sind in der ersten Woche eingerechnet – ob sie eingehen, ist offen.");
}

}  // namespace

// Rounds before testing the sign so that an amount rounding to zero gets no minus. Negative
// amounts carry the typographic minus U+2212, not a hyphen.
std::string fmtGeld(double betrag) {
  const double b = r2(betrag);
  const std::string t = fmtde::Money(std::abs(b));
  return b < 0 ? "\u2212" + t : t;
}

// Counts calendar days across month and year ends: 2025-01-31 plus 14 gives 2025-02-14. A date
// that cannot be read is returned unchanged, so an empty one stays empty and compares as earlier
// than every real date.
std::string plusTage(const std::string& datum, int tage) {
  const auto d = lesen(datum);
  if (!d) return datum;
  return text(year_month_day(sys_days(*d) + days(tage)));
}

Vorschau Berechnen(const db::DB& db, const std::optional<std::vector<int64_t>>& betriebe, const std::string& stichtag,
                   int tage, double mindestbestand) {
  Vorschau v;
  // The horizon is limited to between one week and one year, whatever the caller asks for; Bis is
  // derived from the limited value.
  v.Tage = std::clamp(tage, 7, 366);
  v.Stichtag = stichtag;
  v.Bis = plusTage(stichtag, int(v.Tage));
  v.Mindestbestand = mindestbestand;

  // The money the business holds: tills, bank and PayPal accounts with
  // their sub-accounts; money in transit is on its way between them.
  std::set<int64_t> konten;
  for (const auto& k : finance::Zahlungskonten(db))
    if (k.Geldart != "clearing") konten.insert(k.ID);
  // Stichtag and Bis must be set by now, since the balance and the sources read them through the
  // context.
  Kontext k{db, betriebe, v, konten};
  bestaende(k);

  std::vector<Posten> posten;
  for (auto* q : {&ausgangsrechnungen, &eingangsrechnungen, &dauerbuchungen, &vertraege, &abos}) {
    auto teil = (*q)(k);
    posten.insert(posten.end(), std::make_move_iterator(teil.begin()), std::make_move_iterator(teil.end()));
  }
  // Puts the items into the order wochenBilden needs. Within a day larger amounts come first, so
  // income stands before expenses; equal items keep the order of their sources.
  std::stable_sort(posten.begin(), posten.end(), [](const Posten& a, const Posten& b) {
    if (a.Datum != b.Datum) return a.Datum < b.Datum;
    return a.Betrag > b.Betrag;
  });
  v.Anzahl = int64_t(posten.size());
  wochenBilden(v, posten);
  return v;
}

}  // namespace kh::liquiditaet
