// Key figures of one customer over its whole history.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_intern.h"
#include "common/log.h"
#include "finance/ausgang_offen.h"
#include "money/money.h"

namespace kh::betriebe {

using namespace kunden_intern;
using money::RoundN;

namespace {

// Days since 1970-01-01 of a "YYYY-MM-DD..." text; false when it is no date.
bool tagesNummer(const std::string& s, int64_t& tage) {
  int y = 0, m = 0, d = 0;
  // The length test turns away an empty or shortened text before it is parsed. What follows the
  // day is ignored, so "2026-03-15 10:00:00" gives the same number as "2026-03-15".
  if (s.size() < 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return false;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
  // Without this test sys_days would turn 2026-02-30 into a day number too. On refusal tage keeps
  // the value it had.
  if (!ymd.ok()) return false;
  tage = std::chrono::sys_days(ymd).time_since_epoch().count();
  return true;
}

// The unary plus keeps SQLite from looking the invoices up by type instead
// of by customer (it has no statistics to tell which is narrower).
std::string dokumentArt(const db::DB& db) { return db.isSQLite() ? "+d.`document_type`" : "d.`document_type`"; }

// The customer's finalised invoices (the customer's id the one parameter).
std::string rechnungenDesKunden(const db::DB& db, const std::string& belegeFilter) {
  // The statement using this must name the documents table d and bind one value. belegeFilter is
  // appended as it stands, so it has to be empty or start with its own AND, and it may bring no
  // placeholder.
  return "d.`customer_id` = ? AND " + dokumentArt(db) + " = 'invoice' AND d.`is_locked` = 1" + belegeFilter;
}

}  // namespace

// Three statements fill the result: invoices, offers, subscriptions. The first two hand a failure
// to rethrowWrapped, while a failed subscription count is logged and left at 0. Statistics starts
// from this result and adds the time to payment, the years and the top items.
CustomerStatistics CustomerRepository::Kennzahlen(int64_t id, const BetriebFilter& erlaubt) const {
  CustomerStatistics st;
  const std::string belegeFilter = betriebBedingung(erlaubt, "d.`betrieb_id`");
  // Finalised invoices of the customer; cancelled and written-off invoices
  // brought no revenue and count only in the number of invoices, nor does a
  // down payment a final invoice deducted: the final invoice's total holds
  // it, and its receipt counts there. Paid is what came in: the total less
  // what the ledger keeps open.
  const std::string typ = dokumentArt(DB);
  const std::string rechnungen = rechnungenDesKunden(DB, belegeFilter);
  // MariaDB is named the customer's index: for a customer with a large share
  // of all documents it read every document instead.
  const std::string kundenIndex = DB.isMariaDB() ? " FORCE INDEX (`idx_documents_kunde_offen`)" : "";

  // Counts the invoices behind GrossTotal, which are fewer than InvoiceCount once one is
  // cancelled, written off or billed. Declared outside the try because the average is worked out
  // after it.
  int64_t umsatzRechnungen = 0;
  try {
    // An aggregate without GROUP BY yields one row even for a customer without invoices, and
    // COALESCE turns its NULL sums into 0. The values are read by position below, so a column put
    // in between shifts the indexes. A partially paid invoice of 100 with 60 kept open adds 100 to
    // the total, 40 to paid, 60 to open and nothing to overdue.
    auto r = DB.queryRow(
        "SELECT COUNT(*), "
        "COALESCE(SUM(CASE WHEN d.`status` NOT IN ('cancelled','written_off','billed') THEN d.`total_gross` ELSE 0 "
        "END), 0), "
        "COALESCE(SUM(CASE WHEN d.`status` NOT IN ('cancelled','written_off','billed') THEN d.`total_gross` - (CASE "
        "WHEN d.`status` IN ('open','sent','partially_paid','overdue') THEN " +
            finance::AusgangOffenSQL("d") +
            " ELSE 0 END) ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN d.`status` IN ('open','sent','partially_paid','overdue') THEN " +
            finance::AusgangOffenSQL("d") +
            " ELSE 0 END), 0), "
            "COALESCE(SUM(CASE WHEN d.`status` = 'overdue' THEN " +
            finance::AusgangOffenSQL("d") +
            " ELSE 0 END), 0), "
        "MIN(d.`document_date`), MAX(d.`document_date`), "
        "SUM(CASE WHEN d.`status` NOT IN ('cancelled','written_off','billed') THEN 1 ELSE 0 END) "
        "FROM `documents` d" + kundenIndex + " WHERE " +
            rechnungen,
        {id});
    st.InvoiceCount = r.get<int64_t>(0);
    st.GrossTotal = r.get<double>(1);
    st.PaidTotal = r.get<double>(2);
    st.OpenTotal = r.get<double>(3);
    st.OverdueTotal = r.get<double>(4);
    // The cut to ten characters drops a time of day and is valid on an empty text as well. An
    // empty text leaves the date unset instead of storing an empty one.
    std::string erste = r.get<std::string>(5).substr(0, 10), letzte = r.get<std::string>(6).substr(0, 10);
    if (!erste.empty()) st.FirstInvoiceDate = erste;
    if (!letzte.empty()) st.LastInvoiceDate = letzte;
    // This last sum has no COALESCE and is NULL when no invoice matches, hence the optional read.
    umsatzRechnungen = r.opt<int64_t>(7).value_or(0);
  } catch (const std::exception&) {
    rethrowWrapped("Rechnungskennzahlen konnten nicht geladen werden");
  }
  // With 269 over three revenue invoices this gives 89.67, even if InvoiceCount is 5.
  if (umsatzRechnungen > 0) st.AvgInvoice = RoundN(st.GrossTotal / double(umsatzRechnungen), 2);

  try {
    // Offers count whether locked or not. EXISTS rather than a join keeps an offer with two
    // invoices at one row, so it adds its total once and counts once as converted; a draft invoice
    // is enough for that.
    auto r = DB.queryRow(
        "SELECT COUNT(*), COALESCE(SUM(d.`total_gross`), 0), "
        "COALESCE(SUM(CASE WHEN EXISTS (SELECT 1 FROM `documents` i WHERE i.`document_type` = 'invoice' "
        "AND i.`parent_document_id` = d.`id`) THEN 1 ELSE 0 END), 0) "
        "FROM `documents` d" + kundenIndex + " WHERE d.`customer_id` = ? AND " + typ + " = 'offer'" +
            belegeFilter,
        {id});
    st.OfferCount = r.get<int64_t>(0);
    st.OfferTotal = r.get<double>(1);
    st.OfferConverted = r.get<int64_t>(2);
  } catch (const std::exception&) {
    rethrowWrapped("Angebotskennzahlen konnten nicht geladen werden");
  }
  if (st.OfferCount > 0) st.OfferConversionRate = RoundN(double(st.OfferConverted) / double(st.OfferCount) * 100, 2);

  try {
    // The table takes the alias d only because belegeFilter names d.`betrieb_id`.
    st.ActiveSubscriptions = DB.queryRow("SELECT COUNT(*) FROM `subscriptions` d WHERE d.`customer_id` = ? "
                                         "AND d.`status` IN ('aktiv','offen')" +
                                             belegeFilter,
                                         {id})
                                 .get<int64_t>(0);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Aktive Abonnements des Kunden " + std::to_string(id) + " nicht lesbar: " + ex.what());
    st.ActiveSubscriptions = 0;
  }
  return st;
}

// An exception from Kennzahlen passes through to the caller. The reads added here catch their own,
// so a failed one is logged and leaves its part empty while the rest is still returned.
CustomerStatistics CustomerRepository::Statistics(int64_t id, const BetriebFilter& erlaubt) const {
  CustomerStatistics st = Kennzahlen(id, erlaubt);
  const std::string rechnungen = rechnungenDesKunden(DB, betriebBedingung(erlaubt, "d.`betrieb_id`"));
  // Has to list the same states as the CASE conditions in Kennzahlen, or the years and top items
  // would rest on other invoices than GrossTotal.
  const std::string umsatz = " AND d.`status` NOT IN ('cancelled','written_off','billed')";

  // Time to payment: from the invoice date to the last payment that settled it.
  try {
    double summe = 0;
    int64_t anzahl = 0;
    // The state is no way in either (half the invoices of a ledger are paid).
    const std::string bezahlt = DB.isSQLite() ? " AND +d.`status` = 'paid'" : " AND d.`status` = 'paid'";
    // Grouping by invoice gives one row each with its latest payment: payments on 5 and 15 March
    // for an invoice of 1 March make 14 days, not 4. The join drops paid invoices that have no
    // payment row.
    for (const auto& r : DB.query("SELECT d.`document_date`, MAX(p.`payment_date`) FROM `documents` d "
                                  "JOIN `payments` p ON p.`document_id` = d.`id` WHERE " +
                                      rechnungen + bezahlt + " GROUP BY d.`id`, d.`document_date`",
                                  {id})) {
      int64_t von = 0, bis = 0;
      // An invoice with an unreadable date is left out of both sum and count, so it does not pull
      // the average towards 0.
      if (!tagesNummer(r.get<std::string>(0), von) || !tagesNummer(r.get<std::string>(1), bis)) continue;
      summe += double(bis - von);
      ++anzahl;
    }
    if (anzahl > 0) st.AvgDaysToPay = RoundN(summe / double(anzahl), 2);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Zahlungsdauer des Kunden " + std::to_string(id) + " nicht lesbar: " + ex.what());
    st.AvgDaysToPay = 0;
  }

  try {
    // Keeps the five latest years that have revenue; a year without any is absent, not listed with
    // 0.
    for (const auto& r : DB.query("SELECT SUBSTR(d.`document_date`, 1, 4) AS y, SUM(d.`total_gross`) FROM `documents` d "
                                  "WHERE " +
                                      rechnungen + umsatz + " GROUP BY y ORDER BY y DESC LIMIT 5",
                                  {id})) {
      YearRevenue y;
      std::string jahr = r.get<std::string>(0);
      size_t pos = 0;
      try {
        y.Year = std::stoll(jahr, &pos);
        // stoll stops at the first character that is no digit and would read "20a6" as 20, so the
        // whole text must have been consumed.
        if (pos != jahr.size()) y.Year = 0;
      } catch (const std::exception&) {
        // a year that is no number is shown as none
        y.Year = 0;
      }
      y.Total = r.get<double>(1);
      st.RevenueByYear.push_back(y);
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Umsatz je Jahr des Kunden " + std::to_string(id) + " nicht lesbar: " + ex.what());
    st.RevenueByYear.clear();
  }

  std::vector<TopProduct> posten;
  try {
    for (const auto& r : DB.query("SELECT di.`name`, SUM(di.`quantity`), SUM(di.`line_net`) FROM `document_items` di "
                                  "JOIN `documents` d ON d.`id` = di.`document_id` WHERE " +
                                      rechnungen + umsatz +
                                      " GROUP BY di.`name` ORDER BY SUM(di.`line_net`) DESC LIMIT 20",
                                  {id})) {
      posten.push_back({r.get<std::string>(0), r.opt<double>(1).value_or(0), r.opt<double>(2).value_or(0)});
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Umsatzstärkste Positionen des Kunden " + std::to_string(id) + " nicht lesbar: " + ex.what());
    posten.clear();
  }
  const std::string projektFilter = betriebBedingung(erlaubt, "p.`betrieb_id`");
  // The two conditions do not overlap: a time entry marked as travel falls under the second alone,
  // so no amount is listed twice.
  const std::pair<const char*, const char*> offen[] = {
      {"e.`entry_type` = 'time' AND e.`is_travel` = 0", "Stunden (Projekte, noch nicht abgerechnet)"},
      {"e.`is_travel` = 1", "Anfahrten (Projekte, noch nicht abgerechnet)"},
  };
  for (const auto& [bedingung, name] : offen) {
    // The try sits inside the loop so that a failure of one sum does not cost the other.
    try {
      auto r = DB.queryRow("SELECT SUM(e.`quantity`), SUM(e.`amount`) FROM `erp_project_entries` e "
                           "JOIN `erp_projects` p ON p.`id` = e.`project_id` WHERE p.`customer_id` = ? AND " +
                               std::string(bedingung) + " AND e.`billable` = 1 AND e.`billed_document_id` IS NULL" +
                               projektFilter,
                           {id});
      auto betrag = r.opt<double>(1);
      // A NULL or zero amount adds no row, but entries without an amount still add their quantity:
      // 10 hours for 650 and 3 hours for 0 become 13 hours at 650.
      if (betrag && *betrag > 0) posten.push_back({name, r.opt<double>(0).value_or(0), *betrag});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("offene Projektposten des Kunden: ") + e.what());
    }
  }
  // The project rows were appended behind the sorted items and must be ranked among them before
  // the cut to five. On equal amounts the stable sort keeps invoice items ahead of project rows.
  std::stable_sort(posten.begin(), posten.end(), [](const TopProduct& a, const TopProduct& b) { return a.Net > b.Net; });
  if (posten.size() > 5) posten.resize(5);
  st.TopProducts = std::move(posten);

  return st;
}

}  // namespace kh::betriebe
