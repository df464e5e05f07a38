#include "finance/bankimport/offene_posten.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <span>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "contacts/text.h"
#include "db/inliste.h"
#include "finance/ausgang_offen.h"
#include "finance/bankimport/abgleich.h"
#include "finance/bankimport/bankimport.h"
#include "finance/eingang_offen.h"
#include "finance/erstattung.h"
#include "finance/geldtuer.h"
#include "finance/gruppenrechnung.h"
#include "finance/kontenlisten.h"
#include "finance/ledger.h"
#include "finance/skonto.h"
#include "money/money.h"

namespace kh::finance {

namespace {

std::string text(const db::Row& r, size_t i) { return r.opt<std::string>(i).value_or(""); }

template <class F>
auto geladen(const char* was, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw Error(std::string(was) + " konnten nicht geladen werden: " + e.what(), std::current_exception());
  }
}

// The day n days after a YYYY-MM-DD day; empty for no valid day.
std::string TagePlus(const std::string& tag, int64_t n) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (tag.size() < 10 || std::sscanf(tag.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return "";
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return "";
  const std::chrono::year_month_day neu{std::chrono::sys_days{ymd} + std::chrono::days{n}};
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(neu.year()), unsigned(neu.month()), unsigned(neu.day()));
  return b;
}

std::string betriebFilter(int64_t betriebID, const char* spalte, db::Params& p) {
  if (betriebID <= 0) return "";
  p.push_back(betriebID);
  return std::string(" AND ") + spalte + " = ?";
}

}  // namespace


Skonto SkontoBetrag(const OpenReceivable& r) {
  if (r.SkontoPct <= 0) return {0, money::RoundN(r.OpenAmount, 2)};
  const double abzug = SkontoBetrag(r.SkontoPct, r.FaelligerBetrag.value_or(r.GrossAmount));
  return {abzug, money::RoundN(r.OpenAmount - abzug, 2)};
}

double ZahlbetragAm(const OpenReceivable& r, std::string_view tag) {
  const double offen = money::RoundN(r.OpenAmount, 2);
  if (r.SkontoPct <= 0 || r.SkontoDays <= 0 || offen <= 0.004) return offen;
  const auto beleg = bankTag(r.DocumentDate), zahltag = bankTag(tag);
  if (!beleg || !zahltag || *zahltag > *beleg + std::chrono::days(r.SkontoDays)) return offen;
  const double mit = SkontoBetrag(r).Faellig;
  return mit > 0.004 ? mit : offen;
}

bool OpenItemFilters::matches(double amount, const std::string& haystack, const std::string& date) const {
  if (!Q.empty() && toLower(haystack).find(toLower(Q)) == std::string::npos) return false;
  std::string d = date.substr(0, std::min<size_t>(10, date.size()));
  if (!DateFrom.empty() && !d.empty() && d < DateFrom) return false;
  if (!DateTo.empty() && !d.empty() && d > DateTo) return false;
  if (AmountMin && money::RoundN(amount, 2) < money::RoundN(*AmountMin, 2)) return false;
  if (AmountMax && money::RoundN(amount, 2) > money::RoundN(*AmountMax, 2)) return false;
  return true;
}

std::string Rechnungsempfaenger(const std::string& company, const std::string& first, const std::string& last,
                                const std::string& fallback) {
  std::string c = trim(company), person = trim(first + " " + trim(last));
  if (!c.empty() && !person.empty()) return c + " (" + person + ")";
  if (!c.empty()) return c;
  if (!person.empty()) return person;
  return fallback;
}

namespace {

// The booked supplier invoices not fully paid that the condition (on `i`,
// beginning with " AND") leaves, by due date and id.
std::vector<OpenLiability> verbindlichkeitenLesen(const db::DB& DB, const std::string& f, const db::Params& p) {
  std::vector<OpenLiability> out;
  // What the ledger holds for each booked invoice on its payable.
  for (const auto& r : DB.query("SELECT t.`id`, t.`invoice_number`, t.`vendor_name`, t.`reference`, "
                                "t.`vendor_iban`, ROUND(t.offen, 2), t.`contact_id`, t.`invoice_date` FROM (SELECT "
                                "i.`id`, i.`invoice_number`, i.`vendor_name`, i.`reference`, i.`vendor_iban`, "
                                "i.`contact_id`, i.`invoice_date`, i.`due_date`, " +
                                    EingangOffenBetragSQL("i") +
                                    " AS offen FROM `incoming_invoices` i WHERE i.`status` IN ('booked', 'paid') AND "
                                    "i.`open_amount` > 0.004" +
                                    f + ") t WHERE ROUND(t.offen, 2) > 0.004 ORDER BY t.`due_date`, t.`id`",
                                p)) {
    OpenLiability l;
    l.InvoiceID = r.get<int64_t>(0);
    l.RechnungsNummer = l.InvoiceNumber = text(r, 1);
    l.VendorName = text(r, 2);
    l.RechnungsRef = text(r, 3);
    l.VendorIBAN = text(r, 4);
    l.OpenAmount = money::RoundN(r.get<double>(5), 2);
    l.ContactID = r.opt<int64_t>(6).value_or(0);
    l.Date = normalizeDate(r.at(7));
    out.push_back(std::move(l));
  }
  return out;
}

// SQLite is named the index a part of a union reads: its sampled statistics
// led it to read every invoice of the business instead.
std::string indexGenannt(bool lite, const char* name) {
  return lite ? std::string(" INDEXED BY `") + name + "`" : std::string();
}

// The index named on both engines: a column kept only in its index on
// MariaDB is read by no other.
std::string indexBenannt(const db::DB& db, const char* name) {
  return db.isSQLite() ? std::string(" INDEXED BY `") + name + "`" : std::string(" FORCE INDEX (`") + name + "`)";
}

// The amounts in cents, a few cents either side: the matching compares
// rounded amounts and the options allow two cents after a cash discount.
std::set<int64_t> betragsCent(const std::vector<double>& amounts) {
  std::set<int64_t> cents;
  for (double a : amounts) {
    if (!std::isfinite(a) || std::fabs(a) > 1e12) continue;
    const int64_t c = std::llround(std::fabs(a) * 100);
    for (int64_t d = -3; d <= 3; ++d) cents.insert(c + d);
  }
  return cents;
}

// A list of values in parts of at most 100, each part a statement of its
// own in the union: MariaDB estimates a longer IN list of an index from its
// statistics instead of looking each value up, and an index most of whose
// rows hold NULL then looks as if each value named half the table, which
// it reads whole.
template <class T>
std::vector<std::vector<T>> inTeilen(const std::vector<T>& alle) {
  std::vector<std::vector<T>> out;
  for (size_t i = 0; i < alle.size(); i += 100)
    out.emplace_back(alle.begin() + long(i), alle.begin() + long(std::min(alle.size(), i + 100)));
  return out;
}

// The cents as a list of amounts for an IN: literals, so that each is a
// point of the index on the kept figure.
std::string betragsListe(const std::vector<int64_t>& cents) {
  std::string out;
  for (int64_t c : cents) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%lld.%02lld", c < 0 ? "-" : "", (long long)(std::llabs(c) / 100),
                  (long long)(std::llabs(c) % 100));
    out += (out.empty() ? "" : ", ") + std::string(b);
  }
  return out;
}

}  // namespace

std::vector<OpenLiability> OpenItemsRepository::OffeneEingangsrechnungen(int64_t betriebID) const {
  return geladen("offene Eingangsrechnungen", [&] {
    db::Params p;
    return verbindlichkeitenLesen(DB, betriebFilter(betriebID, "i.`betrieb_id`", p), p);
  });
}

std::vector<OpenLiability> OpenItemsRepository::VerbindlichkeitKandidaten(
    int64_t betriebID, const std::vector<double>& amounts, const std::vector<std::string>& purposes) const {
  return geladen("offene Eingangsrechnungen", [&] {
    const std::set<int64_t> cents = betragsCent(amounts);
    const std::vector<std::string> nummern = GenannteNummern(purposes);
    if (cents.empty() && nummern.empty()) return std::vector<OpenLiability>{};
    // The candidates' ids, each part by its index: the kept open amount
    // (every proposal but one that names the invoice pays what it owes, so
    // a name, an IBAN or a mandate only choose among these), and the
    // invoice's number or reference a purpose names. SQLite is named each
    // part's index, as for the sales invoices.
    const bool lite = DB.isSQLite();
    const auto index = [&](const char* name) { return indexGenannt(lite, name); };
    const std::string b = std::to_string(betriebID);
    std::vector<std::string> teile;
    db::Params p;
    for (const auto& teil : inTeilen(std::vector<int64_t>(cents.begin(), cents.end())))
      teile.push_back("SELECT i.`id` FROM `incoming_invoices` i" + index("idx_in_offen_betrag") +
                      " WHERE i.`status` IN ('booked', 'paid') AND i.`open_amount` IN (" + betragsListe(teil) + ")" +
                      (betriebID > 0 ? " AND i.`betrieb_id` = " + b : ""));
    for (const auto& teil : inTeilen(nummern)) {
      if (betriebID > 0)
        for (const auto& [spalte, name] :
             {std::pair{"invoice_number", "idx_in_betrieb_nummer"}, std::pair{"reference", "idx_in_referenz"}}) {
          teile.push_back("SELECT i.`id` FROM `incoming_invoices` i" + index(name) + " WHERE i.`betrieb_id` = " + b +
                          " AND i.`" + spalte + "` IN (" + db::platzhalter(teil.size()) + ")");
          p.insert(p.end(), teil.begin(), teil.end());
        }
      else
        for (const char* spalte : {"invoice_number", "reference"}) {
          teile.push_back("SELECT i.`id` FROM `incoming_invoices` i WHERE i.`" + std::string(spalte) + "` IN (" +
                          db::platzhalter(teil.size()) + ")");
          p.insert(p.end(), teil.begin(), teil.end());
        }
    }
    std::string ids;
    for (const auto& t : teile) ids += (ids.empty() ? "" : " UNION ") + t;
    // The ids first, then the invoices by them, as for the sales invoices.
    std::string liste;
    for (const auto& r : DB.query(ids, p)) liste += (liste.empty() ? "" : ", ") + std::to_string(r.get<int64_t>(0));
    if (liste.empty()) return std::vector<OpenLiability>{};
    db::Params q;
    const std::string bf = betriebFilter(betriebID, "i.`betrieb_id`", q);
    return verbindlichkeitenLesen(DB, " AND i.`id` IN (" + liste + ")" + bf, q);
  });
}

double OpenUnbookedIncoming::FaelligAm(std::string_view tag) const {
  if (!Anzahlung || Gutschriften.empty() || tag.size() < 10) return Faellig;
  // Not booked yet, it holds no money: it and its credit notes are its group.
  Gruppe g;
  g.Seite = Richtung::Einkauf;
  Gruppenbeleg a;
  a.ID = InvoiceID;
  a.Art = Gruppenart::Anzahlung;
  a.Betrag = GrossAmount;
  g.Belege.push_back(a);
  int64_t n = 0;
  for (const auto& [tagG, betrag] : Gutschriften) {
    Gruppenbeleg x;
    x.ID = -++n;
    x.Art = Gruppenart::Gutschrift;
    x.Bezug = InvoiceID;
    x.Tag = tagG;
    x.Betrag = betrag;
    g.Belege.push_back(x);
  }
  return money::RoundN(GruppeRechnen(g, std::string(tag.substr(0, 10))).von(InvoiceID).Offen, 2);
}

std::vector<OpenUnbookedIncoming> OpenItemsRepository::UnbookedIncoming(int64_t betriebID) const {
  return geladen("ungebuchte Eingangsrechnungen", [&] {
    db::Params p;
    std::string f = betriebFilter(betriebID, "`betrieb_id`", p);
    std::vector<OpenUnbookedIncoming> out;
    for (const auto& r : DB.query("SELECT `id`, `invoice_number`, `vendor_name`, `total_gross`, `vendor_iban`, "
                                  "`contact_id`, COALESCE(`prepaid_amount`, 0), COALESCE(`skonto_pct`, 0), "
                                  "`skonto_date`, COALESCE(`skonto_days`, 0), `invoice_date`, COALESCE(`invoice_kind`, "
                                  "''), CASE WHEN `invoice_kind` = 'down_payment' THEN " +
                                      EingangOffenBetragSQL("`incoming_invoices`") +
                                      " END FROM `incoming_invoices` "
                                  "WHERE `status` IN ('new', 'checked') AND `total_gross` > 0 AND "
                                  "`main_db_expense_account_id` IS NOT NULL" +
                                      f + " ORDER BY `invoice_number`, `id`",
                                  p)) {
      OpenUnbookedIncoming o{r.get<int64_t>(0), text(r, 1), text(r, 2), money::RoundN(r.get<double>(3), 2),
                             text(r, 4), r.opt<int64_t>(5).value_or(0)};
      const double vorab = money::RoundN(r.get<double>(6), 2);
      o.Faellig = vorab >= 0.005 && vorab < o.GrossAmount - 0.005 ? money::RoundN(o.GrossAmount - vorab, 2)
                                                                  : o.GrossAmount;
      o.Anzahlung = text(r, 11) == "down_payment";
      // A down payment asks its kept figure: what it states less what its
      // credit notes took off (its group's reckoning).
      if (o.Anzahlung && !r.at(12).isNull()) o.Faellig = std::max(0.0, money::RoundN(r.get<double>(12), 2));
      if (const double pct = r.get<double>(7); SkontoBetrag(pct, o.Faellig) >= 0.005) {
        o.MitSkonto = SkontoZahlbetrag(pct, o.Faellig);
        if (!r.at(8).isNull() && !trim(normalizeDate(r.at(8))).empty())
          o.SkontoFrist = normalizeDate(r.at(8)).substr(0, 10);
        else if (const int64_t tage = r.get<int64_t>(9); tage > 0 && !r.at(10).isNull())
          o.SkontoFrist = TagePlus(normalizeDate(r.at(10)).substr(0, 10), tage);
      }
      out.push_back(std::move(o));
    }
    // The booked credit notes of the down payments, in one read by the
    // invoice they correct.
    std::map<int64_t, size_t> anzahlungen;
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].Anzahlung) anzahlungen[out[i].InvoiceID] = i;
    std::vector<int64_t> ids;
    for (const auto& [id, _] : anzahlungen) ids.push_back(id);
    for (size_t von = 0; von < ids.size(); von += 500) {
      db::Params q;
      const std::string liste =
          db::inListe(std::span<const int64_t>(ids).subspan(von, std::min<size_t>(500, ids.size() - von)), q);
      for (const auto& r : DB.query("SELECT `cancels_invoice_id`, `invoice_date`, -`total_gross` FROM "
                                    "`incoming_invoices` WHERE `cancels_invoice_id` IN (" + liste +
                                        ") AND `total_gross` < 0 AND `status` IN ('booked', 'paid') ORDER BY "
                                        "`invoice_date`, `id`",
                                    q))
        out[anzahlungen.at(r.get<int64_t>(0))].Gutschriften.emplace_back(normalizeDate(r.at(1)).substr(0, 10),
                                                                          money::RoundN(r.get<double>(2), 2));
    }
    return out;
  });
}

std::vector<OpenOutgoingCredit> OpenItemsRepository::OutgoingCredits(int64_t betriebID) const {
  return geladen("offene Gutschriften", [&] {
    std::vector<OpenOutgoingCredit> out;
    // Credit notes not yet refunded, and invoices that received more than
    // their total: both are money that goes back to the customer. An
    // invoice's figure counts its credit notes (its refund pays them out
    // too), which then are no proposal of their own: asked of the credit
    // note's own invoice by its key (as NOT EXISTS MariaDB read every
    // document into a table for it).
    const std::string erstattung = RechnungZuErstattenSQL("d");
    // The candidates by index: the business's open credit notes, its
    // invoices whose kept figure is a refund, and those without a kept
    // figure (their stated amounts decide).
    const std::string b = std::to_string(betriebID);
    // Those without a kept figure by the index that holds the kept figure
    // first (the few without one together), named: the index of business
    // and kind read every invoice of the business for them.
    const std::string artOffen = indexBenannt(DB, "idx_documents_art_offen");
    const std::string kandidaten =
        "SELECT k.`id` FROM (SELECT `id` FROM `documents` WHERE `betrieb_id` = " + b + " AND `document_type` = "
        "'credit_note' AND `status` IN ('open', 'sent', 'partially_paid') AND `is_locked` = 1 UNION ALL SELECT `id` FROM "
        "`documents` WHERE `document_type` = 'invoice' AND `open_amount` < -0.005 AND `betrieb_id` = " + b +
        " UNION ALL SELECT `id` FROM `documents`" + artOffen + " WHERE `document_type` = 'invoice' AND `open_amount` IS "
        "NULL AND `betrieb_id` = " + b + " AND `paid_amount` - `total_gross` > 0.005) k";
    for (const auto& r : DB.query(
             "SELECT d.`id`, d.`document_number`, d.`document_date`, c.`company_name`, c.`first_name`, c.`last_name`, "
             "c.`id`, CASE WHEN d.`document_type` = 'invoice' THEN " + erstattung + " ELSE -d.`total_gross` - "
             "d.`paid_amount` END, d.`document_type` FROM `documents` d JOIN `customers` c ON c.`id` = d.`customer_id` WHERE "
             "d.`id` IN (" + kandidaten + ") AND "
             "d.`betrieb_id` = ? AND ((d.`document_type` = 'credit_note' AND d.`is_locked` = 1 AND d.`status` IN "
             "('open', 'sent', 'partially_paid') AND -d.`total_gross` - d.`paid_amount` > 0.005 AND COALESCE((SELECT "
             "1 FROM `documents` p WHERE p.`id` = d.`parent_document_id` AND p.`paid_amount` - p.`total_gross` > "
             "0.005 AND " + RechnungZuErstattenSQL("p") + " > 0.005), 0) = 0) OR (d.`document_type` "
             "= 'invoice' AND d.`paid_amount` - d.`total_gross` > 0.005 AND " + erstattung + " > 0.005)) ORDER BY "
             "d.`document_date`, d.`id`",
             {betriebID}))
      out.push_back({r.get<int64_t>(0), text(r, 1), normalizeDate(r.at(2)),
                     customerDisplayName(r.opt<std::string>(3), r.opt<std::string>(4), r.opt<std::string>(5),
                                         r.get<int64_t>(6)),
                     money::RoundN(r.get<double>(7), 2), text(r, 8) == "invoice"});
    return out;
  });
}

std::vector<OpenSupplierCredit> OpenItemsRepository::SupplierCredits(int64_t betriebID) const {
  return geladen("offene Lieferantengutschriften", [&] {
    std::vector<OpenSupplierCredit> out;
    // Booked ones as the ledger holds them, with the invoice they settle,
    // and booked invoices that received more than they ask; captured
    // credit notes as they state.
    for (const auto& r : DB.query("SELECT t.`id`, t.`invoice_number`, t.`invoice_date`, t.`vendor_name`, t.offen, "
                                  "t.art FROM (SELECT g.`id`, g.`invoice_number`, g.`invoice_date`, g.`vendor_name`, "
                                  "CASE WHEN g.`total_gross` > 0 THEN 'final' ELSE COALESCE(g.`invoice_kind`, '') END "
                                  "AS art, " +
                                      std::string("-") + EingangOffenBetragSQL("g") +
                                      " AS offen FROM `incoming_invoices` g WHERE g.`betrieb_id` = ? AND g.`id` IN "
                                      "(SELECT k.`id` FROM (SELECT `id` FROM `incoming_invoices` WHERE `status` IN "
                                      "('booked', 'paid') AND `open_amount` < -0.005 UNION ALL SELECT `id` FROM "
                                      "`incoming_invoices` WHERE `betrieb_id` = ? AND `status` IN ('new', 'checked') AND "
                                      "`total_gross` < 0) k) AND g.`status` IN "
                                      "('new', 'checked', 'booked', 'paid') AND (g.`total_gross` < 0 OR g.`status` IN "
                                      "('booked', 'paid'))) t WHERE t.offen > 0.005 ORDER BY t.`invoice_date`, t.`id`",
                                  {betriebID, betriebID}))
      out.push_back({r.get<int64_t>(0), text(r, 1), normalizeDate(r.at(2)), text(r, 3),
                     money::RoundN(r.get<double>(4), 2), text(r, 5) == "final"});
    return out;
  });
}

namespace {

// The open sales invoices with what the matching and the lists show of
// them; the caller adds its conditions and their values.
// The open amount is the ledger's (finance/ausgang_offen.h).
// `belegIndex`: how the documents are read (an index named); `nurBelege`:
// a condition on the shop orders' documents (" AND o.`document_id` IN
// (...)") when the caller reads a few documents, so that their shop orders
// are read alone.
std::string forderungenSql(const std::string& belegIndex = "", const std::string& nurBelege = "") {
  return "SELECT d.`id`, d.`document_number`, d.`due_date`, d.`status`, c.`company_name`, c.`first_name`, "
    "c.`last_name`, c.`id`, d.`betrieb_id`, be.`name`, " + AusgangOffenSQL("d") + ", "
    "COALESCE(d.`skonto_pct`, 0), COALESCE(d.`skonto_days`, 0), COALESCE(d.`total_gross`, 0), "
    "d.`document_date`, COALESCE(d.`reference`, ''), a.`company`, a.`first_name`, a.`last_name`, so.nr, so.shop, "
    "d.`payment_method`, so.bestellt, COALESCE(d.`total_gross`, 0) - COALESCE(d.`prepaid_amount`, 0) FROM `documents` d" + belegIndex + " JOIN `customers` c ON c.`id` = d.`customer_id` JOIN "
    "`betriebe` be ON be.`id` = d.`betrieb_id` LEFT JOIN `customer_addresses` a ON a.`id` = "
    "d.`billing_address_id` "
    // The shop orders of all documents in one grouped pass, not three look-ups per document.
    "LEFT JOIN (SELECT o.`document_id` AS dok, MAX(COALESCE(NULLIF(o.`external_number`, ''), "
    "o.`external_id`)) AS nr, MAX(sc.`name`) AS shop, MAX(o.`order_date`) AS bestellt FROM `shop_orders` o "
    "LEFT JOIN `shop_connections` sc ON sc.`id` = o.`shop_connection_id` WHERE o.`document_id` IS NOT NULL" + nurBelege +
    " GROUP BY o.`document_id`) so ON so.dok = d.`id` WHERE d.`document_type` = 'invoice' AND "
    "d.`is_locked` = 1 AND d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND " + AusgangOffenSQL("d") +
    " > 0.005";
}

// Reads the rows of forderungenSql() (with the caller's conditions) that
// pass the filter, each with its open amount rounded to the cent, and
// their customers' shop numbers.
std::pair<std::vector<OpenReceivable>, double> forderungenLesen(const db::DB& DB, const std::string& bedingung,
                                                               const db::Params& p, const OpenItemFilters& f,
                                                               const std::string& ids = "") {
  std::vector<OpenReceivable> out;
  double summe = 0;
  // A list of ids is read by the primary key, with their shop orders alone
  // (left to itself SQLite walked every final invoice for them, and every
  // shop order).
  const std::string sql =
      (ids.empty() ? forderungenSql()
                   : forderungenSql(DB.isSQLite() ? " NOT INDEXED" : " FORCE INDEX (PRIMARY)",
                                    " AND o.`document_id` IN (" + ids + ")") +
                         " AND d.`id` IN (" + ids + ")") +
      bedingung + " ORDER BY d.`due_date`, d.`id`";
  for (const auto& r : DB.query(sql, p)) {
    OpenReceivable o;
    o.DocumentID = r.get<int64_t>(0);
    o.DocumentNumber = text(r, 1);
    o.DueDate = r.at(2).isNull() ? "" : normalizeDate(r.at(2));
    o.Status = text(r, 3);
    o.customerID = r.get<int64_t>(7);
    o.CustomerName = customerDisplayName(r.opt<std::string>(4), r.opt<std::string>(5), r.opt<std::string>(6),
                                         o.customerID);
    o.BetriebID = r.get<int64_t>(8);
    o.BetriebName = text(r, 9);
    double offen = r.get<double>(10);
    o.SkontoPct = r.get<double>(11);
    o.SkontoDays = r.get<int64_t>(12);
    o.GrossAmount = r.get<double>(13);
    o.DocumentDate = normalizeDate(r.at(14));
    o.ExternalReference = text(r, 15);
    o.RecipientName = Rechnungsempfaenger(text(r, 16), text(r, 17), text(r, 18), o.CustomerName);
    o.ShopOrderNumber = text(r, 19);
    o.ShopName = text(r, 20);
    o.PaymentMethod = text(r, 21);
    o.ShopOrderDate = r.at(22).isNull() ? "" : normalizeDate(r.at(22));
    o.FaelligerBetrag = money::RoundN(r.get<double>(23), 2);
    std::string heu = trim(o.DocumentNumber + " " + o.CustomerName + " " + o.RecipientName + " " +
                           o.ShopOrderNumber + " " + o.BetriebName);
    if (!f.matches(offen, heu, o.DueDate)) continue;
    o.OpenAmount = money::RoundN(offen, 2);
    o.MatchNummer = matchText(o.DocumentNumber);
    o.MatchKunde = matchText(o.CustomerName);
    o.MatchEmpfaenger = matchText(o.RecipientName);
    summe += o.OpenAmount;
    out.push_back(std::move(o));
  }
  // The customers' shop numbers, of the customers read only (in slices of
  // 500); without them the stage of the shop customer number simply finds
  // nothing.
  try {
    std::vector<int64_t> kunden;
    for (const auto& o : out) kunden.push_back(o.customerID);
    std::sort(kunden.begin(), kunden.end());
    kunden.erase(std::unique(kunden.begin(), kunden.end()), kunden.end());
    std::map<int64_t, std::vector<std::string>> nummern;
    for (size_t a = 0; a < kunden.size(); a += 500) {
      const size_t e = std::min(kunden.size(), a + 500);
      db::Params q(kunden.begin() + a, kunden.begin() + e);
      const std::string marken = db::platzhalter(e - a);
      for (const auto& r : DB.query("SELECT `customer_id`, `external_id` FROM `shop_customer_mapping` WHERE "
                                    "`customer_id` IN (" + marken + ") ORDER BY `customer_id`, `id`",
                                    q)) {
        std::string e = trim(text(r, 1));
        if (e.empty() || startsWith(toLower(e), "email:")) continue;
        nummern[r.get<int64_t>(0)].push_back(e);
      }
    }
    for (auto& o : out)
      if (auto it = nummern.find(o.customerID); it != nummern.end()) o.ShopCustomerNumbers = it->second;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Offene Posten: Shop-Kundennummern nicht geladen: ") + e.what());
  }
  return std::make_pair(std::move(out), money::RoundN(summe, 2));
}

}  // namespace

std::pair<std::vector<OpenReceivable>, double> OpenItemsRepository::Receivables(int64_t betriebID,
                                                                                const OpenItemFilters& f) const {
  return geladen("offene Forderungen", [&] {
    db::Params p;
    const std::string bf = betriebFilter(betriebID, "d.`betrieb_id`", p);
    return forderungenLesen(DB, bf, p, f);
  });
}

namespace {

bool nummernZeichen(unsigned char c) { return c > 0x7f || std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '#'; }
bool nummerZiffer(char c) { return c >= '0' && c <= '9'; }
bool nummerBuchstabe(unsigned char c) { return c > 0x7f || std::isalpha(c); }

}  // namespace

std::vector<std::string> GenannteNummern(const std::vector<std::string>& zwecke) {
  // A number stands in a purpose as a part of a word (letters, digits and
  // the marks numbers are written with): it begins where the word begins,
  // after a mark, or where letters and digits meet, and it ends before a
  // character that is no digit (as the matching asks) or where the word
  // ends. A reference may span words: runs of up to four words count too.
  // Each part, as written, in capitals and in small letters, is looked up
  // by the index; the matching then decides as before.
  std::set<std::string> out;
  const auto nehmen = [&](std::string t) {
    // Marks around a number belong to the sentence.
    while (!t.empty() && static_cast<unsigned char>(t.back()) < 0x80 && !std::isalnum(static_cast<unsigned char>(t.back())))
      t.pop_back();
    if (t.size() < 2 || t.size() > 100) return;
    out.insert(t);
    out.insert(contacts::text::upper(t));
    out.insert(contacts::text::lower(t));
  };
  for (const auto& zweck : zwecke) {
    std::vector<std::string> woerter;
    for (size_t i = 0; i < zweck.size();) {
      if (!nummernZeichen(static_cast<unsigned char>(zweck[i]))) {
        ++i;
        continue;
      }
      size_t e = i;
      while (e < zweck.size() && nummernZeichen(static_cast<unsigned char>(zweck[e]))) ++e;
      woerter.push_back(zweck.substr(i, e - i));
      i = e;
    }
    if (woerter.size() > 200) woerter.resize(200);
    for (size_t w = 0; w < woerter.size(); ++w) {
      const std::string& wort = woerter[w];
      if (wort.size() > 100) continue;
      std::vector<size_t> anfaenge{0}, enden{wort.size()};
      for (size_t k = 1; k < wort.size(); ++k) {
        const unsigned char v = static_cast<unsigned char>(wort[k - 1]), c = static_cast<unsigned char>(wort[k]);
        // Only between characters, never inside one of several bytes.
        if ((c & 0xC0) == 0x80) continue;
        if (!(v >= 0x80 || std::isalnum(v)) || (nummerZiffer(char(v)) && nummerBuchstabe(c)) ||
            (nummerBuchstabe(v) && nummerZiffer(char(c))))
          anfaenge.push_back(k);
        if (!nummerZiffer(char(c))) enden.push_back(k);
      }
      for (size_t a : anfaenge) {
        for (size_t z : enden)
          if (z > a && z - a <= 40) nehmen(wort.substr(a, z - a));
        std::string folge = wort.substr(a);
        for (size_t n = 1; n < 4 && w + n < woerter.size(); ++n) nehmen(folge += " " + woerter[w + n]);
      }
    }
  }
  return {out.begin(), out.end()};
}

std::vector<OpenReceivable> OpenItemsRepository::ReceivableCandidates(int64_t betriebID,
                                                                      const std::vector<double>& amounts,
                                                                      const std::vector<std::string>& purposes) const {
  return geladen("offene Forderungen", [&] {
    const std::set<int64_t> cents = betragsCent(amounts);
    const std::vector<std::string> nummern = GenannteNummern(purposes);
    std::vector<OpenReceivable> leer;
    if (cents.empty() && nummern.empty()) return leer;
    // The candidates' ids, each part found by an index: the kept open
    // amount, the amount after the cash discount (of the invoices that
    // grant one), the stated amount of those without a kept figure (both
    // kept beside each invoice), and the
    // number, reference or shop order a purpose names. SQLite is named each
    // part's index: its sampled statistics led it to read every invoice of
    // the business instead.
    std::vector<std::string> teile;
    db::Params p;
    const bool lite = DB.isSQLite();
    const auto index = [&](const char* name) { return indexGenannt(lite, name); };
    const std::string bf = betriebID > 0 ? " AND d.`betrieb_id` = " + std::to_string(betriebID) : "";
    const std::string rechnung = "d.`document_type` = 'invoice' AND d.`is_locked` = 1" + bf;
    for (const auto& teil : inTeilen(std::vector<int64_t>(cents.begin(), cents.end()))) {
      const std::string betraege = betragsListe(teil), marken = db::platzhalter(teil.size());
      teile.push_back("SELECT d.`id` FROM `documents` d" + index("idx_documents_open_amount") +
                      " WHERE d.`open_amount` IN (" + betraege + ") AND " + rechnung);
      // Those without a kept figure by what they state they ask, kept beside
      // them (`open_stated_cent`): the points of its index, not every
      // invoice without a receivable in the ledger.
      teile.push_back("SELECT d.`id` FROM `documents` d" + indexBenannt(DB, "idx_documents_offen_angegeben") +
                      " WHERE d.`open_stated_cent` IN (" + marken + ")" + bf);
      for (int64_t c : teil) p.push_back(c);
      // What an open invoice asks after its cash discount is kept beside it
      // (`skonto_rest_cent`), so that those that fit are points of its
      // index, not every invoice that grants a discount.
      teile.push_back("SELECT d.`id` FROM `documents` d" + indexBenannt(DB, "idx_documents_skonto_rest") +
                      " WHERE d.`skonto_rest_cent` IN (" + marken + ")" + bf);
      for (int64_t c : teil) p.push_back(c);
    }
    for (const auto& teil : inTeilen(nummern)) {
      const std::string marken = db::platzhalter(teil.size());
      if (betriebID > 0) {
        teile.push_back("SELECT d.`id` FROM `documents` d" + index("uq_document_number") + " WHERE d.`betrieb_id` = " +
                        std::to_string(betriebID) + " AND d.`document_type` = 'invoice' AND d.`document_number` IN (" +
                        marken + ") AND d.`is_locked` = 1");
      } else {
        teile.push_back("SELECT d.`id` FROM `documents` d WHERE d.`document_type` = 'invoice' AND d.`document_number` "
                        "IN (" + marken + ") AND d.`is_locked` = 1");
      }
      for (const auto& n : teil) p.push_back(n);
      teile.push_back("SELECT d.`id` FROM `documents` d" + index("idx_documents_referenz") + " WHERE d.`reference` IN (" +
                      marken + ") AND " + rechnung);
      for (const auto& n : teil) p.push_back(n);
      for (const char* spalte : {"external_number", "external_id"}) {
        teile.push_back("SELECT o.`document_id` FROM `shop_orders` o WHERE o.`" + std::string(spalte) + "` IN (" +
                        marken + ") AND o.`document_id` IS NOT NULL");
        for (const auto& n : teil) p.push_back(n);
      }
    }
    std::string ids;
    for (const auto& t : teile) ids += (ids.empty() ? "" : " UNION ") + t;
    // The ids first, then the candidates by them: as one statement MariaDB
    // read a range of every invoice against the ids.
    std::string liste;
    for (const auto& r : DB.query(ids, p)) liste += (liste.empty() ? "" : ", ") + std::to_string(r.get<int64_t>(0));
    if (liste.empty()) return leer;
    return forderungenLesen(DB, bf, {}, {}, liste).first;
  });
}

std::pair<std::vector<OpenLiability>, double> OpenItemsRepository::Liabilities(int64_t betriebID,
                                                                              const OpenItemFilters& f) const {
  return geladen("offene Verbindlichkeiten", [&] {
    db::Params p;
    std::string bf = betriebFilter(betriebID, "ii.`betrieb_id`", p);
    std::vector<OpenLiability> out;
    double summe = 0;
    // The open amount per invoice on the liability account: its net and
    // VAT postings raise it, its payments lower it. The supplier's data
    // come in the same query instead of one read per row.
    // Each open booked invoice by its kept figure, listed by its first
    // posting on the payable, kept with it.
    for (const auto& r : DB.query(
             "SELECT b.`id`, b.`source_id`, b.`booking_number`, b.`booking_date`, b.`description`, b.`reference`, "
             "c.`account_number`, c.`name`, cc.`name`, " +
                 EingangOffenBetragSQL("ii") +
                 ", ii.`vendor_name`, ii.`invoice_number`, ii.`reference`, "
             "ii.`vendor_iban`, ii.`contact_id` FROM `incoming_invoices` ii JOIN `bookings` b ON b.`id` = "
                 "ii.`payable_booking_id` JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` LEFT JOIN `cost_centers` cc ON cc.`id` = "
                 "b.`cost_center_id` WHERE ii.`status` IN ('booked', 'paid') AND ii.`open_amount` > 0.005" +
                 bf + " ORDER BY ii.`payable_date`, ii.`payable_booking_id`",
             p)) {
      double offen = r.opt<double>(9).value_or(0);
      if (offen <= 0.005) continue;
      OpenLiability l;
      l.BookingID = r.get<int64_t>(0);
      l.InvoiceID = r.get<int64_t>(1);
      l.InvoiceNumber = text(r, 2);
      l.Date = normalizeDate(r.at(3));
      l.Description = r.opt<std::string>(4);
      l.Reference = r.opt<std::string>(5);
      if (!r.at(6).isNull() || !r.at(7).isNull()) l.TargetAccount = trim(text(r, 6) + " " + text(r, 7));
      l.CostCenterName = r.opt<std::string>(8);
      std::string heu = trim(l.InvoiceNumber + " " + l.Description.value_or("") + " " + l.Reference.value_or("") +
                             " " + text(r, 7) + " " + l.CostCenterName.value_or(""));
      if (!f.matches(offen, heu, l.Date)) continue;
      l.OpenAmount = money::RoundN(offen, 2);
      l.VendorName = text(r, 10);
      l.RechnungsNummer = trim(text(r, 11));
      l.RechnungsRef = trim(text(r, 12));
      l.VendorIBAN = trim(text(r, 13));
      l.ContactID = r.opt<int64_t>(14).value_or(0);
      summe += l.OpenAmount;
      out.push_back(std::move(l));
    }
    return std::make_pair(std::move(out), money::RoundN(summe, 2));
  });
}

double OpenItemsRepository::SettleLiability(int64_t bookingID, int64_t paymentAccountID, const std::string& bookingDate,
                                            const std::string& valueDate, int64_t userID) const {
  if (bookingID <= 0) throw Error(ErrorKind::NotFound, "Buchung nicht gefunden");
  if (paymentAccountID <= 0) throw Error(ErrorKind::Invalid, "bitte ein Zahlkonto (Bank/Kasse) wählen");
  std::string datum = trim(bookingDate);
  if (datum.empty()) datum = uhr::heuteISO();
  std::string valuta = trim(valueDate);
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) {
      bool maria = tx.dialect() == db::kMariaDB;
      // A locking read of the posting (MariaDB's first plain read would fix
      // the snapshot before the lock below), then the one door for money:
      // the invoice's group is locked before anything of it is read, so
      // that a payment, credit note, cancellation or second settlement at
      // the same moment is either in the open amount read here or waits.
      auto b = tx.queryOpt(std::string("SELECT `description`, `reference`, `credit_account_id`, `source_id`, "
                                       "`cost_center_id` FROM `bookings` WHERE `id` = ?") +
                               (maria ? " LOCK IN SHARE MODE" : ""),
                           {bookingID});
      if (!b) throw Error(ErrorKind::NotFound, "Buchung nicht gefunden");
      int64_t rechnung = b->opt<int64_t>(3).value_or(0);
      if (rechnung <= 0) throw Error(ErrorKind::Invalid, "Buchung hat keinen Eingangsrechnungsbezug");
      Eingangsstand stand;
      try {
        stand = EingangSperren(tx, rechnung);
      } catch (const NotFound&) {
        throw Error(ErrorKind::Invalid, "Buchung hat keinen Eingangsrechnungsbezug");
      }
      if (stand.Status == "cancelled")
        throw Error(ErrorKind::Conflict, "die Eingangsrechnung " + stand.Nummer + " ist storniert – es ist nichts zu zahlen");
      int64_t konto = b->get<int64_t>(2);
      // What the liability account still holds for the invoice: its credit
      // notes and payments taken off, never more than the group owes.
      double offen = money::RoundN(
          tx.queryRow("SELECT " + EingangOffenSQL(std::to_string(rechnung), std::to_string(konto))).get<double>(0), 2);
      offen = std::min(offen, money::RoundN(stand.Offen, 2));
      if (offen <= 0.005) throw Error(ErrorKind::Conflict, "dieser Posten ist bereits ausgeglichen");
      // Paid from money, never from a receivable or an asset.
      if (!IstZahlungskonto(tx, paymentAccountID))
        throw Error(ErrorKind::Invalid, "bitte ein Zahlkonto (Bank/Kasse) wählen");
      PruefeKassenbestand(tx, paymentAccountID, datum, offen);
      std::string text = trim(b->opt<std::string>(1).value_or(""));
      if (text.empty()) text = b->opt<std::string>(0).value_or("");
      // Numbered per liability booking under the lock, so two settlements
      // (after a cancelled one) never draw the same number; counted by the
      // range of the number's index (a LIKE reads every posting on SQLite).
      char praefix[64];
      std::snprintf(praefix, sizeof praefix, "EZ-%s-%06lld-", datum.substr(0, 4).c_str(), (long long)bookingID);
      std::string bis = praefix;
      bis.back() = '.';  // the character after "-": the end of the prefix's range
      int64_t n = tx.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `booking_number` >= ? AND `booking_number` < ?",
                              {std::string(praefix), bis})
                      .get<int64_t>(0);
      char nummer[96];
      std::snprintf(nummer, sizeof nummer, "%s%04lld", praefix, (long long)(n + 1));
      ExactBookingInput in;
      in.BookingNumber = nummer;
      in.BookingDate = datum;
      in.ValueDate = valuta.empty() ? datum : valuta;
      in.Description = "Zahlung " + text;
      in.DebitAccountID = konto;
      in.CreditAccountID = paymentAccountID;
      in.Amount = offen;
      in.CostCenterID = b->opt<int64_t>(4).value_or(0);
      in.Reference = trim(b->opt<std::string>(1).value_or(""));
      in.CreatedBy = userID;
      in.SourceType = "incoming_invoice_payment";
      in.SourceID = rechnung;
      try {
        BookingRepository(DB).CreateExactBookingTx(tx, in);
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        throw Error(std::string("Ausgleichsbuchung fehlgeschlagen: ") + e.what(), std::current_exception());
      }
      // What this settlement paid is paid, beside what was paid and
      // credited before: the invoice is paid when its ledger holds nothing
      // more for it, whatever its stated total.
      const bool voll = EingangOffenTx(tx, rechnung).Offen <= 0.005;
      tx.exec("UPDATE `incoming_invoices` SET `paid_amount` = ROUND(COALESCE(`paid_amount`, 0) + ?, 2), `status` = "
              "CASE WHEN ? = 1 THEN 'paid' ELSE `status` END, `payment_date` = ? WHERE `id` = ?",
              {offen, voll ? 1 : 0, datum, rechnung});
      return offen;
    });
  });
}

}  // namespace kh::finance
