// Sales statistics: one aggregate query per section, grouped and summed by
// the database; only the quarters, the stock totals and the merge of several
// businesses work on the aggregated rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "betriebe/belege/umsatzstatistik.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/text.h"
#include "money/money.h"
#include "common/uhr.h"
#include "finance/ausgang_offen.h"

namespace kh::betriebe {

namespace {

// A text of exactly the form year-month-day that names a real day.
std::optional<std::tm> statsTag(const std::string& s) {
  // The shape is checked character by character first, so std::stoi below gets nothing but digits
  // and cannot throw.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(s.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(s.substr(8, 2));
  // timegm normalises its argument, so it works on a copy: 2026-02-30 turns into 2 March, the
  // month no longer matches, and the text is refused.
  std::tm probe = tm;
  timegm(&probe);
  if (probe.tm_mon != tm.tm_mon || probe.tm_mday != tm.tm_mday) return std::nullopt;
  return tm;
}

// True if the n characters from von exist and are all digits. The length test comes first, so the
// loop stays inside the text.
bool statsZiffern(const std::string& s, size_t von, size_t n) {
  if (s.size() < von + n) return false;
  for (size_t i = von; i < von + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Expects a text beginning with year and month. For 2026-05 the integer division (5 - 1) / 3 + 1
// gives 2, hence "2026 Q2".
std::string statsQuartal(const std::string& ym) {
  const int jahr = std::stoi(ym.substr(0, 4)), monat = std::stoi(ym.substr(5, 2));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d Q%d", jahr, (monat - 1) / 3 + 1);
  return buf;
}

// The sales the ledger posts as revenue, each once: a down payment is a
// liability until its final invoice, which bills the whole work, so neither
// the down-payment invoices nor the credit notes that cancel one count; an
// invoice cancelled by a credit note counts in its month as the credit note
// counts in its own, as both are posted.
const std::string kStatsJahre =
    " d.`betrieb_id` = ? AND d.`document_type` IN ('invoice', 'credit_note') AND d.`is_locked` = 1 AND (d.`status` <> "
    "'cancelled' OR d.`cancelled_by_document_id` IS NOT NULL) AND COALESCE(d.`invoice_kind`, '') <> 'down_payment' "
    "AND NOT (d.`document_type` = 'credit_note' AND EXISTS (SELECT 1 FROM `documents` az WHERE az.`id` = "
    "d.`parent_document_id` AND az.`invoice_kind` = 'down_payment'))";
// Takes three parameters in the order business, first day, last day, both days included. It must
// stay below kStatsJahre, as strings at this level are initialised in the order of their
// definition.
const std::string kStatsGezaehlt = kStatsJahre + " AND d.`document_date` >= ? AND d.`document_date` <= ?";
// Invoices still awaiting money; takes the business as its one parameter. Being a plain C string,
// it needs a std::string on the left of the + when a query is put together.
const char* kStatsOffen =
    " d.`betrieb_id` = ? AND d.`document_type` = 'invoice' AND d.`is_locked` = 1 AND d.`status` IN ('open', 'sent', "
    "'partially_paid', 'overdue')";

// Keeps NULL apart from an empty text, which callers treat differently when they choose a name or
// number.
std::optional<std::string> statsOptText(const db::Row& r, size_t i) {
  if (r.at(i).isNull()) return std::nullopt;
  return r.get<std::string>(i);
}

// Reads the rows of a section; a failing query leaves it empty, a row that
// cannot be read is skipped.
template <class F>
void statsAbschnitt(const db::DB& db, const std::string& sql, const db::Params& p, F&& zeile) {
  db::Rows rows;
  try {
    rows = db.query(sql, p);
  } catch (const std::exception& e) {
    // An error that db::isTransient recognises goes on to the caller; otherwise a passing fault
    // would look like a section without data.
    if (db::isTransient(e)) throw;
    return;
  }
  for (const auto& r : rows) {
    try {
      zeile(r);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
    }
  }
}

std::string statsHeute() {
  return uhr::heuteISO();
}

// Stable sort by net, largest first; keeps the first n.
template <class T>
void statsRangfolge(std::vector<T>& v, size_t n) {
  // Entries with equal net keep the order they came in. Passing the vector's own size as n sorts
  // without cutting.
  std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.Net > b.Net; });
  if (v.size() > n) v.resize(n);
}

}  // namespace

// Lists the months from first to last, both included, and ignores the days: 2025-11-15 to
// 2026-02-01 gives 2025-11, 2025-12, 2026-01 and 2026-02. A first month after the last gives an
// empty list, as does a text too short to hold a month.
std::vector<std::string> monthList(const std::string& first, const std::string& last) {
  std::vector<std::string> out;
  if (first.size() < 7 || last.size() < 7) return out;
  int y = std::stoi(first.substr(0, 4)), m = std::stoi(first.substr(5, 2));
  const int ly = std::stoi(last.substr(0, 4)), lm = std::stoi(last.substr(5, 2));
  while (y < ly || (y == ly && m <= lm)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
    out.push_back(buf);
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  return out;
}

std::string statsMonthLabel(const std::string& ym) {
  // German month names, as every page and file of the program writes them.
  const std::string label = fmtde::MonatKurzJahr(ym);
  // A text that yields no label is shown as it came instead of leaving the heading blank.
  return label.empty() ? ym : label;
}

// Reads a database value as a point in time. Accepted are a plain day, a day and time parted by a
// blank, and the form with T and a zone. NULL, numbers and other texts give no value, so callers
// can leave the row out.
std::optional<std::chrono::system_clock::time_point> statsDate(const db::Value& v) {
  const auto& st = v.storage();
  if (!std::holds_alternative<std::string>(st) && !std::holds_alternative<db::Blob>(st)) return std::nullopt;
  const std::string s = v.asString();
  std::optional<std::tm> tag;
  // Offset from UTC in seconds, positive to the east; it stays 0 for the forms without a zone and
  // for Z.
  long versatz = 0;
  if (s.size() == 10) {
    tag = statsTag(s);
  } else if (s.size() >= 19 && (s[10] == ' ' || s[10] == 'T') && s[13] == ':' && s[16] == ':' &&
             statsZiffern(s, 11, 2) && statsZiffern(s, 14, 2) && statsZiffern(s, 17, 2)) {
    std::string rest = s.substr(19);
    // The form with a blank has to end after the seconds; a fraction or a zone behind it is
    // refused.
    if (s[10] == ' ' && !rest.empty()) return std::nullopt;
    if (s[10] == 'T') {
      // RFC 3339: optional fraction, then Z or ±hh:mm
      if (!rest.empty() && rest[0] == '.') {
        size_t i = 1;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        // A dot must be followed by at least one digit. The fraction itself is dropped, so the
        // result has whole seconds.
        if (i == 1) return std::nullopt;
        rest = rest.substr(i);
      }
      if (rest == "Z") {
      } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && statsZiffern(rest, 1, 2) &&
                 statsZiffern(rest, 4, 2)) {
        // +01:30 gives 5400 and -01:30 gives -5400.
        versatz = (std::stol(rest.substr(1, 2)) * 3600 + std::stol(rest.substr(4, 2)) * 60) * (rest[0] == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
    tag = statsTag(s.substr(0, 10));
    if (tag) {
      tag->tm_hour = std::stoi(s.substr(11, 2));
      tag->tm_min = std::stoi(s.substr(14, 2));
      tag->tm_sec = std::stoi(s.substr(17, 2));
      // statsTag checks only the day, and timegm would carry 25:00 over into the next day, so the
      // time's ranges are tested here. A leap second written as 60 is refused.
      if (tag->tm_hour > 23 || tag->tm_min > 59 || tag->tm_sec > 59) return std::nullopt;
    }
  }
  if (!tag) return std::nullopt;
  // timegm reads the fields as UTC whatever the machine's time zone is. Subtracting the offset
  // turns local time into UTC: 00:30 at +01:00 becomes 23:30 of the day before.
  return std::chrono::system_clock::from_time_t(timegm(&*tag) - versatz);
}

// Takes the company first, then first and last name as far as they are filled, and the id as a
// last resort. Blank texts count as missing. Documents without a customer come in with id 0 and
// are listed as "#0".
std::string statsCustomerName(int64_t id, const std::optional<std::string>& company,
                              const std::optional<std::string>& first, const std::optional<std::string>& last) {
  if (company && !trim(*company).empty()) return trim(*company);
  std::string name;
  if (first) name = trim(*first);
  if (last && !trim(*last).empty()) name = name.empty() ? trim(*last) : name + " " + trim(*last);
  if (!trim(name).empty()) return trim(name);
  return "#" + std::to_string(id);
}

// Computes the sections one after the other for a single business. An invalid date, or a failure
// in the key figures, the open amount or the monthly sales, throws. The remaining sections go
// through statsAbschnitt or a similar catch and stay empty when their query fails, unless the
// error is transient.
Statistics ComputeStatistics(const db::DB& db, int64_t betriebID, const std::string& from, const std::string& to,
                             const std::string& today) {
  if (!statsTag(from)) throw Error("ungültiges Startdatum");
  if (!statsTag(to)) throw Error("ungültiges Enddatum");
  Statistics s;
  const std::string gezaehlt = kStatsGezaehlt;
  // The order matches the placeholders of kStatsGezaehlt, and the other queries bound with it keep
  // the same order.
  const db::Params bereich{betriebID, from, to};

  try {
    // Invoices and credit notes go into the same sums with the signs they are stored with.
    // COALESCE is needed because SUM over no rows is NULL.
    auto r = db.queryRow("SELECT COALESCE(SUM(CASE WHEN d.`document_type` = 'invoice' THEN 1 ELSE 0 END), 0), "
                         "COALESCE(SUM(CASE WHEN d.`document_type` = 'credit_note' THEN 1 ELSE 0 END), 0), "
                         "COALESCE(SUM(d.`subtotal_net`), 0), COALESCE(SUM(d.`total_gross` - d.`subtotal_net`), 0), "
                         "COALESCE(SUM(d.`total_gross`), 0), COALESCE(SUM(d.`paid_amount`), 0) FROM `documents` d "
                         "WHERE" + gezaehlt,
                         bereich);
    s.KPI.InvoiceCount = r.get<int64_t>(0);
    s.KPI.CreditCount = r.get<int64_t>(1);
    s.KPI.Net = r.get<double>(2);
    s.KPI.Tax = r.get<double>(3);
    s.KPI.Gross = r.get<double>(4);
    s.KPI.Paid = r.get<double>(5);
  } catch (const std::exception&) {
    rethrowWrapped("Kennzahlen konnten nicht geladen werden");
  }
  // The gross of both document types is divided by the number of invoices alone. Without an
  // invoice the field keeps its default, which avoids a division by zero.
  if (s.KPI.InvoiceCount > 0) s.KPI.AvgInvoice = money::RoundN(s.KPI.Gross / double(s.KPI.InvoiceCount), 2);

  try {
    // Open amounts use the finance module's own expression, so this figure and the open amount per
    // customer below are reckoned alike.
    s.KPI.Open = db.queryRow("SELECT COALESCE(SUM(" + finance::AusgangOffenSQL("d") + "), 0) FROM `documents` d WHERE" +
                                 kStatsOffen + " AND d.`document_date` >= ? AND d.`document_date` <= ?",
                             bereich)
                     .get<double>(0);
  } catch (const std::exception&) {
    rethrowWrapped("offener Betrag konnte nicht geladen werden");
  }

  // Counts the overdue invoices of the business whatever their document date, so from and to play
  // no part. An invoice due today is not overdue yet. An empty today means the current day.
  statsAbschnitt(db,
                 std::string("SELECT COUNT(*) FROM `documents` d WHERE") + kStatsOffen +
                     " AND d.`due_date` IS NOT NULL AND d.`due_date` < ?",
                 {betriebID, today.empty() ? statsHeute() : today},
                 [&](const db::Row& r) { s.KPI.OverdueCount = r.get<int64_t>(0); });

  {
    double summe = 0;
    int64_t n = 0;
    // MIN picks the first payment of an invoice, so instalments do not lengthen its time. The
    // inner join leaves out invoices without a payment.
    statsAbschnitt(db,
                   "SELECT d.`document_date`, MIN(p.`payment_date`) FROM `documents` d JOIN `payments` p ON "
                   "p.`document_id` = d.`id` WHERE d.`betrieb_id` = ? AND d.`document_type` = 'invoice' AND "
                   "d.`document_date` >= ? AND d.`document_date` <= ? GROUP BY d.`id`, d.`document_date`",
                   bereich, [&](const db::Row& r) {
                     auto a = statsDate(r.at(0)), b = statsDate(r.at(1));
                     // An unreadable date takes the invoice out of both the sum and the count, so
                     // it does not distort the average.
                     if (!a || !b) return;
                     summe += std::chrono::duration<double, std::ratio<3600>>(*b - *a).count() / 24.0;
                     ++n;
                   });
    // Rounded to one decimal: 6.25 becomes 62.5 + 0.5 = 63 and thus 6.3. With no paid invoice the
    // field stays unset, which differs from 0 days.
    if (n > 0) s.KPI.AvgPayDays = std::trunc(summe / double(n) * 10.0 + 0.5) / 10.0;
  }

  // The calendar of the period, shared by the sales and the payments, so both lists cover the same
  // months in the same order.
  const auto monate = monthList(from, to);
  {
    std::map<std::string, StatisticsMonth> m;
    try {
      for (const auto& r : db.query("SELECT SUBSTR(d.`document_date`, 1, 7), COALESCE(SUM(d.`subtotal_net`), 0), "
                                    "COALESCE(SUM(d.`total_gross` - d.`subtotal_net`), 0), "
                                    "COALESCE(SUM(d.`total_gross`), 0), COUNT(*) FROM `documents` d WHERE" +
                                        gezaehlt + " GROUP BY SUBSTR(d.`document_date`, 1, 7)",
                                    bereich)) {
        auto& x = m[r.get<std::string>(0)];
        x.Net = r.get<double>(1);
        x.Tax = r.get<double>(2);
        x.Gross = r.get<double>(3);
        x.Count = r.get<int64_t>(4);
      }
    } catch (const std::exception&) {
      rethrowWrapped("Umsatzverlauf konnte nicht geladen werden");
    }
    for (const auto& ym : monate) {
      // The query returns only months with documents. A month without any gets a row of zeros, so
      // the series has no gaps.
      StatisticsMonth x = m.count(ym) ? m[ym] : StatisticsMonth{};
      x.YM = ym;
      x.Label = statsMonthLabel(ym);
      s.Months.push_back(x);
      const std::string q = statsQuartal(ym);
      // The months ascend, so usually the last quarter is the one wanted; the search keeps a label
      // from being entered twice.
      if (s.Quarters.empty() || s.Quarters.back().Label != q) {
        auto it = std::find_if(s.Quarters.begin(), s.Quarters.end(),
                               [&](const StatisticsSeries& z) { return z.Label == q; });
        if (it == s.Quarters.end()) s.Quarters.push_back({q});
      }
      // Looked up after the push_back, which may move the elements and would leave an earlier
      // reference dangling.
      auto& z = *std::find_if(s.Quarters.begin(), s.Quarters.end(),
                              [&](const StatisticsSeries& y) { return y.Label == q; });
      // A quarter is the sum of its months inside the period: with a start in February, Q1 holds
      // February and March only.
      z.Net += x.Net;
      z.Tax += x.Tax;
      z.Gross += x.Gross;
      z.Count += x.Count;
    }
  }

  // The years cover all counted documents of the business and ignore from and to, hence
  // kStatsJahre with its single parameter.
  statsAbschnitt(db,
                 "SELECT SUBSTR(d.`document_date`, 1, 4), COALESCE(SUM(d.`subtotal_net`), 0), "
                 "COALESCE(SUM(d.`total_gross` - d.`subtotal_net`), 0), COALESCE(SUM(d.`total_gross`), 0), COUNT(*) "
                 "FROM `documents` d WHERE" +
                     kStatsJahre +
                     " GROUP BY SUBSTR(d.`document_date`, 1, 4) ORDER BY SUBSTR(d.`document_date`, 1, 4)",
                 {betriebID}, [&](const db::Row& r) {
                   s.Years.push_back({r.get<std::string>(0), r.get<double>(1), r.get<double>(2), r.get<double>(3),
                                      r.get<int64_t>(4)});
                 });

  // lines of invoices made for card payments are not counted as sales of articles
  std::string ohneKarte;
  // The condition is added only where the table exists. Naming a missing table would make the
  // query fail, and statsAbschnitt would then leave articles and categories empty.
  if (db.tableExists("sumup_transactions"))
    ohneKarte = " AND NOT EXISTS (SELECT 1 FROM `sumup_transactions` st WHERE st.`document_id` = d.`id`)";
  // Articles and categories come from one pass over the lines: the database
  // sums them per article and line text, the few hundred groups are then
  // gathered by label and by category.
  {
    // The vectors hold the entries and the maps their index, so a group is found by key without
    // moving entries around.
    std::vector<StatisticsArticle> artikel;
    std::map<std::pair<std::string, std::string>, size_t> artikelIdx;
    std::vector<StatisticsCategory> kategorien;
    std::map<std::string, size_t> kategorieIdx;
    // The lines are summed in the inner query, so the joins run on the groups and not on every
    // line. They are left joins because free-text lines have no variant and would otherwise drop
    // out.
    statsAbschnitt(
        db,
        "SELECT p.`id`, p.`name`, v.`sku`, pc.`name`, x.`name`, x.`descr`, x.`sku`, x.`qty`, x.`net`, x.`gross` FROM "
        "(SELECT di.`variant_id` AS `vid`, di.`name` AS `name`, di.`description` AS `descr`, di.`sku` AS `sku`, "
        "SUM(di.`quantity`) AS `qty`, SUM(di.`line_net`) AS `net`, SUM(di.`line_gross`) AS `gross` FROM "
        "`document_items` di JOIN `documents` d ON d.`id` = di.`document_id` WHERE" +
            gezaehlt + ohneKarte +
            " GROUP BY di.`variant_id`, di.`name`, di.`description`, di.`sku`) x LEFT JOIN `product_variants` v ON "
            "v.`id` = x.`vid` LEFT JOIN `products` p ON p.`id` = v.`product_id` LEFT JOIN `product_categories` pc ON "
            "pc.`id` = p.`category_id` ORDER BY x.`net` DESC",
        bereich, [&](const db::Row& r) {
          const int64_t pid = r.at(0).isNull() ? 0 : r.get<int64_t>(0);
          std::string label;
          // The article's current name comes first, so lines with differing texts gather under it.
          // Without an article the line's name, its description and its number are tried in turn.
          if (!r.at(1).isNull()) label = r.get<std::string>(1);
          else if (const std::string n = trim(r.get<std::string>(4)); !n.empty()) label = n;
          else if (const std::string t = trim(r.get<std::string>(5)); !t.empty()) label = t;
          else if (!r.get<std::string>(6).empty()) label = r.get<std::string>(6);
          else label = "Freitext";
          const std::string artnr = !r.at(2).isNull() ? r.get<std::string>(2) : r.get<std::string>(6);
          const double qty = r.get<double>(7), net = r.get<double>(8), gross = r.get<double>(9);
          // Name and number together form the key: one name with two numbers makes two entries.
          // The vector's size is the index a new entry is about to get, and an existing key keeps
          // its old one.
          auto [a, neuA] = artikelIdx.try_emplace({label, artnr}, artikel.size());
          if (neuA) {
            StatisticsArticle x;
            x.Label = label;
            if (!artnr.empty()) x.SKU = artnr;
            artikel.push_back(std::move(x));
          }
          auto& x = artikel[a->second];
          // Groups without an article bring 0, so a real id wins whichever comes first.
          x.ProductID = std::max(x.ProductID, pid);
          x.Qty += qty;
          x.Net += net;
          x.Gross += gross;
          const std::string kat = r.at(3).isNull() ? "ohne Kategorie / Freitext" : r.get<std::string>(3);
          auto [k, neuK] = kategorieIdx.try_emplace(kat, kategorien.size());
          if (neuK) kategorien.push_back({kat});
          kategorien[k->second].Qty += qty;
          kategorien[k->second].Net += net;
        });
    // Sorted again because merging groups changes the order the database delivered. The vector's
    // full size is given, so nothing is cut off and the total below spans all articles.
    statsRangfolge(artikel, artikel.size());
    statsRangfolge(kategorien, kategorien.size());
    for (const auto& x : artikel) s.ArticleNetTotal += x.Net;
    s.Articles = std::move(artikel);
    s.Categories = std::move(kategorien);
  }

  {
    auto& lager = s.Stock;
    std::vector<StatisticsStockItem> items;
    // Shows the stock at the time of the call, not that of the period. Warehouses of this business
    // count, and so do those assigned to none. Variants without a stock row appear with 0, and a
    // price on the variant goes before the product's.
    statsAbschnitt(
        db,
        "SELECT p.`id`, p.`name`, v.`sku`, COALESCE(v.`name_suffix`, ''), COALESCE((SELECT SUM(sl.`quantity`) FROM "
        "`stock_levels` sl JOIN `warehouses` w ON w.`id` = sl.`warehouse_id` WHERE sl.`variant_id` = v.`id` AND "
        "(w.`betrieb_id` = ? OR w.`betrieb_id` IS NULL)), 0), COALESCE(p.`min_stock`, 0), COALESCE(v.`cost_price`, "
        "p.`cost_price`, 0), COALESCE(v.`price_net`, p.`price_net`, 0) FROM `product_variants` v JOIN `products` p ON "
        "p.`id` = v.`product_id` WHERE v.`is_active` = 1 AND COALESCE(p.`track_stock`, 1) = 1 ORDER BY p.`name`, "
        "v.`sku`",
        {betriebID}, [&](const db::Row& r) {
          StatisticsStockItem it;
          it.ProductID = r.get<int64_t>(0);
          it.Qty = r.get<double>(4);
          it.MinStock = r.get<double>(5);
          // Nothing in stock and no minimum set: the variant is left out. With a minimum it stays
          // even at 0, since that is a shortage to report.
          if (it.Qty == 0 && it.MinStock == 0) return;
          it.Label = r.get<std::string>(1);
          if (const std::string z = trim(r.get<std::string>(3)); !z.empty()) it.Label += " – " + z;
          it.SKU = statsOptText(r, 2);
          it.Cost = r.get<double>(6);
          it.PriceNet = r.get<double>(7);
          // Rounded per item, so that the totals are sums of the values shown: 4 units at a cost
          // of 2.50 add 10.00.
          it.Value = money::RoundN(it.Cost * it.Qty, 2);
          it.Retail = money::RoundN(it.PriceNet * it.Qty, 2);
          // Low means strictly below the minimum: with a minimum of 5, a stock of 4 is low and 5
          // is not. Without a minimum an item is not reported, not even with negative stock.
          it.IsLow = it.MinStock > 0 && it.MinStock > it.Qty;
          if (it.IsLow) ++lager.LowStock;
          lager.TotalQty += it.Qty;
          lager.TotalValue += it.Value;
          lager.TotalRetail += it.Retail;
          items.push_back(std::move(it));
        });
    std::stable_sort(items.begin(), items.end(),
                     [](const StatisticsStockItem& a, const StatisticsStockItem& b) { return a.Value > b.Value; });
    lager.Items = std::move(items);
    // The addends are rounded already; this removes the binary remainder that adding doubles can
    // leave. The margin is then taken from the rounded totals.
    lager.TotalValue = money::RoundN(lager.TotalValue, 2);
    lager.TotalRetail = money::RoundN(lager.TotalRetail, 2);
    lager.Margin = money::RoundN(lager.TotalRetail - lager.TotalValue, 2);
  }

  // Grouped by id as well as by name, so two customers of the same name stay apart here. Net and
  // gross take in all counted documents, the open amount just those in one of the four open
  // statuses.
  statsAbschnitt(db,
                 "SELECT COALESCE(d.`customer_id`, 0), c.`company_name`, c.`first_name`, c.`last_name`, "
                 "c.`customer_number`, COUNT(*), COALESCE(SUM(d.`subtotal_net`), 0), COALESCE(SUM(d.`total_gross`), "
                 "0), COALESCE(SUM(CASE WHEN d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN " +
                     finance::AusgangOffenSQL("d") +
                     " ELSE 0 END), 0) FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE" +
                     gezaehlt +
                     " GROUP BY COALESCE(d.`customer_id`, 0), c.`company_name`, c.`first_name`, c.`last_name`, "
                     "c.`customer_number` ORDER BY SUM(d.`subtotal_net`) DESC, COALESCE(d.`customer_id`, 0)",
                 bereich, [&](const db::Row& r) {
                   StatisticsCustomer c;
                   c.CustomerID = r.get<int64_t>(0);
                   c.Name = statsCustomerName(c.CustomerID, statsOptText(r, 1), statsOptText(r, 2), statsOptText(r, 3));
                   c.CustomerNumber = statsOptText(r, 4);
                   c.Count = r.get<int64_t>(5);
                   c.Net = r.get<double>(6);
                   c.Gross = r.get<double>(7);
                   c.OpenAmt = r.get<double>(8);
                   s.Customers.push_back(std::move(c));
                 });

  {
    std::map<std::string, StatisticsPaymentMonth> m;
    // Tells a failed query from a period without payments: the first leaves the list empty, the
    // second fills it with months of zeros.
    bool ok = true;
    try {
      // Counted by the day of payment, not by the document's date, so a payment for an older
      // invoice falls into this period.
      for (const auto& r : db.query("SELECT SUBSTR(p.`payment_date`, 1, 7), COALESCE(SUM(p.`amount`), 0), COUNT(*) FROM "
                                    "`payments` p JOIN `documents` d ON d.`id` = p.`document_id` WHERE d.`betrieb_id` "
                                    "= ? AND p.`payment_date` >= ? AND p.`payment_date` <= ? GROUP BY "
                                    "SUBSTR(p.`payment_date`, 1, 7)",
                                    bereich)) {
        auto& x = m[r.get<std::string>(0)];
        x.Amt = r.get<double>(1);
        x.Count = r.get<int64_t>(2);
      }
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      ok = false;
    }
    if (ok)
      for (const auto& ym : monate) {
        StatisticsPaymentMonth x = m.count(ym) ? m[ym] : StatisticsPaymentMonth{};
        x.YM = ym;
        x.Label = statsMonthLabel(ym);
        s.PaymentTotal += x.Amt;
        s.Payments.push_back(x);
      }
  }
  return s;
}

// Adds two results into a new one and leaves both inputs as they are. A null input means no result
// yet, and the other is then copied whole, with its lists uncut. With two inputs the articles,
// categories and customers are limited to 20 entries.
std::shared_ptr<Statistics> MergeStatistics(const std::shared_ptr<const Statistics>& a,
                                            const std::shared_ptr<const Statistics>& b) {
  if (!a && !b) return nullptr;
  if (!a) return std::make_shared<Statistics>(*b);
  if (!b) return std::make_shared<Statistics>(*a);
  auto m = std::make_shared<Statistics>();
  auto& k = m->KPI;
  k.InvoiceCount = a->KPI.InvoiceCount + b->KPI.InvoiceCount;
  k.CreditCount = a->KPI.CreditCount + b->KPI.CreditCount;
  k.Net = a->KPI.Net + b->KPI.Net;
  k.Tax = a->KPI.Tax + b->KPI.Tax;
  k.Gross = a->KPI.Gross + b->KPI.Gross;
  k.Paid = a->KPI.Paid + b->KPI.Paid;
  k.Open = a->KPI.Open + b->KPI.Open;
  k.OverdueCount = a->KPI.OverdueCount + b->KPI.OverdueCount;
  // Reckoned from the merged sums, not from the two averages: 200 over 2 invoices and 1600 over 8
  // give 180, where the mean of 100 and 200 would be 150.
  if (k.InvoiceCount > 0) k.AvgInvoice = money::RoundN(k.Gross / double(k.InvoiceCount), 2);
  // Weighted by the number of invoices: 2 with 10 days and 8 with 5 days give (20 + 40) / 10 =
  // 6.0. If one side has no value, the other's is taken as it is.
  if (a->KPI.AvgPayDays && b->KPI.AvgPayDays && k.InvoiceCount > 0) {
    const double mittel = (double(a->KPI.InvoiceCount) * *a->KPI.AvgPayDays +
                           double(b->KPI.InvoiceCount) * *b->KPI.AvgPayDays) /
                          double(k.InvoiceCount);
    k.AvgPayDays = std::trunc(mittel * 10.0 + 0.5) / 10.0;
  } else {
    k.AvgPayDays = a->KPI.AvgPayDays ? a->KPI.AvgPayDays : b->KPI.AvgPayDays;
  }

  {
    // The map brings the months into order, since texts of the form year-month sort by time. A
    // month found on one side only is kept.
    std::map<std::string, StatisticsMonth> mon;
    for (const auto* s : {a.get(), b.get()})
      for (const auto& x : s->Months) {
        auto [it, neu] = mon.try_emplace(x.YM, StatisticsMonth{x.YM, x.Label});
        it->second.Net += x.Net;
        it->second.Tax += x.Tax;
        it->second.Gross += x.Gross;
        it->second.Count += x.Count;
      }
    for (auto& [ym, x] : mon) m->Months.push_back(x);
  }
  // Adds up two series by label. Labels such as "2025 Q4" and "2026 Q1" begin with the year, so
  // the map's text order is also the order in time.
  auto reihen = [](const std::vector<StatisticsSeries>& x, const std::vector<StatisticsSeries>& y) {
    std::map<std::string, StatisticsSeries> g;
    for (const auto* v : {&x, &y})
      for (const auto& e : *v) {
        auto [it, neu] = g.try_emplace(e.Label, StatisticsSeries{e.Label});
        it->second.Net += e.Net;
        it->second.Tax += e.Tax;
        it->second.Gross += e.Gross;
        it->second.Count += e.Count;
      }
    std::vector<StatisticsSeries> out;
    for (auto& [l, e] : g) out.push_back(e);
    return out;
  };
  m->Quarters = reihen(a->Quarters, b->Quarters);
  m->Years = reihen(a->Years, b->Years);
  {
    std::map<std::string, StatisticsPaymentMonth> pay;
    for (const auto* s : {a.get(), b.get()})
      for (const auto& x : s->Payments) {
        auto [it, neu] = pay.try_emplace(x.YM, StatisticsPaymentMonth{x.YM, x.Label});
        it->second.Amt += x.Amt;
        it->second.Count += x.Count;
      }
    for (auto& [ym, x] : pay) {
      // Summed from the merged months, so the total agrees with the list.
      m->PaymentTotal += x.Amt;
      m->Payments.push_back(x);
    }
  }
  {
    std::vector<StatisticsArticle> art;
    std::map<std::string, size_t> idx;
    for (const auto* s : {a.get(), b.get()})
      for (const auto& x : s->Articles) {
        // Matched by label alone, since product ids and numbers may differ between the two sides.
        // Entries that differ just in their number are therefore joined here, even if they stood
        // apart in ComputeStatistics.
        auto it = idx.find(x.Label);
        if (it == idx.end()) {
          idx[x.Label] = art.size();
          art.push_back(x);
          continue;
        }
        auto& e = art[it->second];
        e.Qty += x.Qty;
        e.Net += x.Net;
        e.Gross += x.Gross;
        // The first id and number found are kept; a later entry only fills in what is still
        // missing.
        if (e.ProductID == 0) e.ProductID = x.ProductID;
        if (!e.SKU) e.SKU = x.SKU;
      }
    // Sorted and cut to 20 before the total is formed, so ArticleNetTotal here is the sum of the
    // articles kept.
    statsRangfolge(art, 20);
    for (const auto& x : art) m->ArticleNetTotal += x.Net;
    m->Articles = std::move(art);
  }
  {
    std::vector<StatisticsCategory> kat;
    std::map<std::string, size_t> idx;
    for (const auto* s : {a.get(), b.get()})
      for (const auto& x : s->Categories) {
        // Lines without a category carry the same fixed label in both results and so end up in one
        // entry.
        auto it = idx.find(x.Label);
        if (it == idx.end()) {
          idx[x.Label] = kat.size();
          kat.push_back(x);
          continue;
        }
        kat[it->second].Qty += x.Qty;
        kat[it->second].Net += x.Net;
      }
    statsRangfolge(kat, 20);
    m->Categories = std::move(kat);
  }
  {
    std::vector<StatisticsCustomer> kunden;
    std::map<std::string, size_t> idx;
    for (const auto* s : {a.get(), b.get()})
      for (const auto& x : s->Customers) {
        // Matched by name, as one customer can have a different id in another business. Documents
        // without a customer share the name "#0" and are joined as well.
        auto it = idx.find(x.Name);
        if (it == idx.end()) {
          idx[x.Name] = kunden.size();
          kunden.push_back(x);
          continue;
        }
        auto& e = kunden[it->second];
        e.Count += x.Count;
        e.Net += x.Net;
        e.Gross += x.Gross;
        // Open amounts add up like the sales, so the entry shows what the customer owes across
        // both results.
        e.OpenAmt += x.OpenAmt;
        if (e.CustomerID == 0) e.CustomerID = x.CustomerID;
        if (!e.CustomerNumber) e.CustomerNumber = x.CustomerNumber;
      }
    statsRangfolge(kunden, 20);
    m->Customers = std::move(kunden);
  }
  return m;
}

// Merges the statistics of the given businesses one by one. The result is null if the list is
// empty or none of them could be computed, so callers must test it.
std::shared_ptr<Statistics> StatistikAllerBetriebe(const db::DB& db, const std::vector<int64_t>& erlaubt,
                                                   const std::string& from, const std::string& to,
                                                   const std::string& today) {
  // Checked here although ComputeStatistics does so too: inside the loop its error would be caught
  // and logged per business, and the caller would get null instead of the message.
  if (!statsTag(from)) throw Error("ungültiges Startdatum");
  if (!statsTag(to)) throw Error("ungültiges Enddatum");
  std::shared_ptr<Statistics> gesamt;
  for (int64_t b : erlaubt) {
    try {
      auto s = std::make_shared<const Statistics>(ComputeStatistics(db, b, from, to, today));
      // gesamt is null on the first round, and MergeStatistics then returns a copy of that
      // business's result.
      gesamt = MergeStatistics(gesamt, s);
    } catch (const std::exception& e) {
      // A business that fails is logged and left out while the others still count, so the total
      // may cover fewer businesses than were asked for. Transient errors end here as well.
      log::line(log::kWarnung, "Statistik für Betrieb " + std::to_string(b) + " nicht berechnet: " + e.what());
    }
  }
  return gesamt;
}

}  // namespace kh::betriebe
