/*
 * Answers what a supplier has billed and delivered and which articles are assigned to it, all
 * read-only. The paged methods share one path: count the rows, build the paginator, stop if the
 * page is unreadable, fetch the page, then copy each row by column position. A BetriebFilter
 * narrows invoices by business and goods receipts by warehouse; supplier links take no filter. A
 * failed query is logged instead of passed on, so the caller gets an empty page or incomplete
 * figures and no exception.
 */
#include <algorithm>
#include <variant>

#include "contacts/repository.h"
#include "common/log.h"
#include "money/money.h"

namespace kh::contacts {
namespace {

// The euro amount of an invoice: the gross amount divided by its exchange
// rate; euro invoices and invoices without a usable rate count at face value.
const char* const kEuroBetrag =
    "(`total_gross` / COALESCE(NULLIF(CASE WHEN `currency`='EUR' OR `currency`='' OR `currency` IS NULL THEN 1 "
    "ELSE `exchange_rate` END,0),1))";

// " AND " and the condition of the business filter; nothing for a caller
// who sees every business.
std::string betriebBedingung(const BetriebFilter& betriebe, const std::string& column) {
  // The condition is pasted into the SQL text and the callers bind only their own values. The text
  // from sql() must therefore bring no placeholders of its own, or the parameters would shift.
  if (!betriebe.Restricted) return "";
  return " AND " + betriebe.sql(column);
}

// Goods receipts count for a restricted caller when they went into a central
// warehouse or into one of an allowed business.
std::string lagerBedingung(const BetriebFilter& betriebe, const std::string& column) {
  // For a restricted caller a receipt without a warehouse drops out, because NULL is never IN a
  // list. An unrestricted caller still sees it.
  if (!betriebe.Restricted) return "";
  return " AND " + column + " IN (SELECT w.`id` FROM `warehouses` w WHERE w.`betrieb_id` IS NULL OR " +
         betriebe.sql("w.`betrieb_id`") + ")";
}

Paginator paginator(int64_t page, int64_t perPage, int64_t total) {
  Paginator p;
  p.Page = page;
  p.PerPage = perPage;
  p.Total = total;
  // Rounds up: 51 rows at 25 per page give 75 / 25 = 3 pages, 50 rows give 74 / 25 = 2. The test
  // on perPage avoids a division by zero.
  p.TotalPages = perPage > 0 ? (total + perPage - 1) / perPage : 1;
  // An empty list still has one page. The requested page is not pulled back into range, so a page
  // past the end simply yields no rows.
  if (p.TotalPages < 1) p.TotalPages = 1;
  return p;
}

// Whether a page can be read at all (the callers pass positive values).
bool lesbar(int64_t page, int64_t perPage) { return page >= 1 && perPage >= 1; }

std::optional<std::string> nichtLeer(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Cuts a date column down to its first ten bytes, so "2026-01-15 08:30:00" becomes "2026-01-15".
// Text and blob values are both accepted, and shorter ones are returned whole. NULL and other
// types give an empty text, which nichtLeer turns into an absent date.
std::string normalizeDate(const db::Value& v) {
  const auto& s = v.storage();
  if (const auto* t = std::get_if<std::string>(&s)) return t->substr(0, 10);
  if (const auto* b = std::get_if<db::Blob>(&s))
    return std::string(b->begin(), b->begin() + std::min<size_t>(10, b->size()));
  return "";
}

std::pair<std::vector<ContactIncomingInvoice>, Paginator> Repository::ContactIncomingInvoices(
    int64_t contactID, int64_t page, int64_t perPage, const BetriebFilter& betriebe) const {
  std::vector<ContactIncomingInvoice> out;
  db::Params params{contactID};
  // Count and page use the same condition, so the total matches the rows that can be paged
  // through.
  const std::string where = "`contact_id` = ?" + betriebBedingung(betriebe, "`betrieb_id`");
  int64_t total = 0;
  try {
    total = DB.queryRow("SELECT COUNT(*) FROM `incoming_invoices` WHERE " + where, params).get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Eingangsrechnungen des Kontakts " + std::to_string(contactID) + " nicht lesbar: " + e.what());
    // Without a count there is nothing to page, so the result is empty with a total of 0 and one
    // page.
    return {out, paginator(page, perPage, 0)};
  }
  Paginator pg = paginator(page, perPage, total);
  // Checked before the query because page 0 would give a negative offset.
  if (!lesbar(page, perPage)) return {out, pg};
  db::Rows rows;
  try {
    // A copy, so that limit and offset follow the contact id in the order of the placeholders.
    db::Params p = params;
    p.emplace_back(perPage);
    // Page 3 at 25 per page skips 25 * 2 = 50 rows.
    p.emplace_back(perPage * (page - 1));
    // The id breaks ties between invoices of the same date; without it such rows could change
    // places between two pages.
    rows = DB.query(
        "SELECT `id`, `invoice_number`, `invoice_date`, `due_date`, `total_gross`, `currency`, `total_net`, "
        "`total_tax`, `status`, COALESCE(`paid_amount`, 0) FROM `incoming_invoices` WHERE " +
            where + " ORDER BY `invoice_date` DESC, `id` DESC LIMIT ? OFFSET ?",
        p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Eingangsrechnungen des Kontakts " + std::to_string(contactID) + " nicht lesbar: " + e.what());
    // The paginator keeps the counted total here, so an empty list next to a total above 0 can
    // mean a failed read.
    return {out, pg};
  }
  for (const auto& r : rows) {
    ContactIncomingInvoice inv;
    inv.ID = r.get<int64_t>(0);
    inv.InvoiceNumber = r.get<std::string>(1);
    inv.InvoiceDate = normalizeDate(r.at(2));
    inv.DueDate = nichtLeer(normalizeDate(r.at(3)));
    inv.TotalGross = r.get<double>(4);
    inv.Currency = r.opt<std::string>(5);
    inv.TotalNet = r.get<double>(6);
    inv.TotalTax = r.get<double>(7);
    inv.Status = r.get<std::string>(8);
    inv.PaidAmount = r.get<double>(9);
    out.push_back(std::move(inv));
  }
  return {out, pg};
}

// Runs three separate queries, each with its own error handling, so a failure in one leaves the
// figures of the others in place. Rejected invoices are left out of all of them.
ContactPurchaseStats Repository::ContactPurchaseStatistics(int64_t contactID, const BetriebFilter& betriebe) const {
  ContactPurchaseStats st;
  db::Params params{contactID};
  const std::string where = " WHERE `contact_id` = ?" + betriebBedingung(betriebe, "`betrieb_id`");
  // The expression is repeated inside the sums below. An invoice of 110 with a rate of 1.1 counts
  // as 110 / 1.1 = 100 euros.
  const std::string eur = kEuroBetrag;
  try {
    // SUM over no rows is NULL, hence the COALESCE around each column. The third column adds only
    // invoices whose amount exceeds what was paid: 100 with 130 paid adds nothing, so an
    // overpayment does not lower what is open elsewhere.
    auto r = DB.queryRow("SELECT COALESCE(SUM(CASE WHEN `status` <> 'rejected' THEN " + eur + " END), 0), " +
                             "COALESCE(SUM(CASE WHEN `status` IN ('booked','paid') THEN " + eur + " END), 0), " +
                             "COALESCE(SUM(CASE WHEN `status` <> 'rejected' AND " + eur + " IS NOT NULL AND " + eur +
                             " > COALESCE(`paid_amount`, 0) THEN " + eur + " - COALESCE(`paid_amount`, 0) END), 0), " +
                             "COALESCE(SUM(CASE WHEN `status` <> 'rejected' AND " + eur +
                             " IS NULL THEN 1 ELSE 0 END), 0) FROM `incoming_invoices`" + where,
                         params);
    // Rounding comes after the summing, so rounding differences of single invoices do not add up.
    st.TotalGross = money::Round2(r.get<double>(0));
    st.BookedGross = money::Round2(r.get<double>(1));
    st.OpenGross = money::Round2(r.get<double>(2));
    st.UnconvertibleCount = r.get<int64_t>(3);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Einkaufszahlen des Kontakts: ") + e.what());
  }
  try {
    st.InvoiceCount =
        DB.queryRow("SELECT COUNT(*) FROM `incoming_invoices`" + where + " AND `status` <> 'rejected'", params)
            .get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Eingangsrechnungen des Kontakts zählen: ") + e.what());
  }
  try {
    // The year is the first four characters of the date, so "2026-01-15" falls under "2026".
    // Invoices without a date are skipped, so the years can add up to less than the total.
    for (const auto& r : DB.query("SELECT SUBSTR(`invoice_date`, 1, 4) AS `jahr`, COALESCE(SUM(" + eur +
                                      "), 0) FROM `incoming_invoices`" + where +
                                      " AND `status` <> 'rejected' AND `invoice_date` IS NOT NULL "
                                      "GROUP BY SUBSTR(`invoice_date`, 1, 4) ORDER BY `jahr` DESC",
                                  params))
      st.ByYear.push_back({r.get<std::string>(0), money::Round2(r.get<double>(1))});
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Einkauf je Jahr des Lieferanten nicht lesbar: ") + ex.what());
    // Drops years already added when the loop breaks off, so the list is either complete or empty.
    st.ByYear.clear();
  }
  return st;
}

std::pair<std::vector<ContactSuppliedArticle>, Paginator> Repository::ContactSuppliedArticles(
    int64_t contactID, int64_t page, int64_t perPage, const BetriebFilter& betriebe) const {
  std::vector<ContactSuppliedArticle> out;
  int64_t total = 0;
  try {
    db::Params p{contactID};
    std::string filter = lagerBedingung(betriebe, "`warehouse_id`");
    // Counts variants and not receipts, because the list below shows one row per variant: five
    // receipts of two variants make a total of 2.
    total =
        DB.queryRow(
              "SELECT COUNT(DISTINCT `variant_id`) FROM `goods_receipts` WHERE `supplier_contact_id` = ?" + filter, p)
            .get<int64_t>(0);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Wareneingänge des Lieferanten nicht gezählt: ") + ex.what());
    // Unlike the invoice list, this goes on after a failed count. The rows may still be read and
    // returned beside a total of 0.
    total = 0;
  }
  Paginator pg = paginator(page, perPage, total);
  if (!lesbar(page, perPage)) return {out, pg};
  db::Rows rows;
  try {
    // The parameters follow the placeholders in the SQL text: the contact for the price subquery,
    // the contact again for the outer condition, then limit and offset. Moving a part of the query
    // means moving its parameter.
    db::Params p{contactID};
    // The subquery needs the warehouse filter too, under its own alias. Without it a restricted
    // caller would see a price from a warehouse whose receipts are hidden from the quantity.
    std::string innerFilter = lagerBedingung(betriebe, "g2.`warehouse_id`");
    p.emplace_back(contactID);
    std::string outerFilter = lagerBedingung(betriebe, "gr.`warehouse_id`");
    p.emplace_back(perPage);
    p.emplace_back(perPage * (page - 1));
    // The cost of the latest receipt: latest date, then highest id.
    rows = DB.query(
        "SELECT p.`id`, p.`name`, p.`sku`, v.`name_suffix`, SUM(gr.`quantity`), MAX(gr.`received_date`), "
        "(SELECT g2.`unit_cost_net` FROM `goods_receipts` g2 WHERE g2.`supplier_contact_id` = ? AND "
        "g2.`variant_id` = gr.`variant_id`" +
            innerFilter +
            " ORDER BY g2.`received_date` DESC, g2.`id` DESC LIMIT 1) "
            "FROM `goods_receipts` gr JOIN `product_variants` v ON v.`id` = gr.`variant_id` "
            "JOIN `products` p ON p.`id` = v.`product_id` WHERE gr.`supplier_contact_id` = ?" +
            outerFilter +
            " GROUP BY gr.`variant_id`, p.`id`, p.`name`, p.`sku`, v.`name_suffix` "
            "ORDER BY MAX(gr.`received_date`) DESC, gr.`variant_id` LIMIT ? OFFSET ?",
        p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Gelieferte Artikel des Kontakts " + std::to_string(contactID) + " nicht lesbar: " + e.what());
    return {out, pg};
  }
  for (const auto& r : rows) {
    ContactSuppliedArticle a;
    a.ProductID = r.get<int64_t>(0);
    a.ProductName = r.get<std::string>(1);
    a.SKU = r.opt<std::string>(2);
    a.NameSuffix = r.opt<std::string>(3);
    a.TotalQty = money::Round4(r.get<double>(4));
    a.LastReceived = nichtLeer(normalizeDate(r.at(5)));
    // Taken from a single receipt and not averaged: 4.00 on 2026-01-10 and 4.50 on 2026-02-01 give
    // 4.50. It stays absent when that receipt has no cost.
    a.LastUnitCost = r.opt<double>(6);
    out.push_back(std::move(a));
  }
  return {out, pg};
}

std::pair<std::vector<ContactSupplierLink>, Paginator> Repository::ContactSupplierLinks(int64_t contactID, int64_t page,
                                                                                        int64_t perPage) const {
  std::vector<ContactSupplierLink> out;
  int64_t total = 0;
  try {
    total = DB.queryRow("SELECT COUNT(*) FROM `product_suppliers` WHERE `supplier_contact_id` = ?", {contactID})
                .get<int64_t>(0);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Artikelzuordnungen des Lieferanten " + std::to_string(contactID) + " nicht gezählt: " + ex.what());
    // As with the supplied articles, the page is still read after a failed count.
    total = 0;
  }
  Paginator pg = paginator(page, perPage, total);
  if (!lesbar(page, perPage)) return {out, pg};
  db::Rows rows;
  try {
    // Preferred links come first, then the product name; the link id settles equal names so that
    // the pages stay stable. A missing preference is treated as not preferred in both the sorting
    // and the result.
    rows = DB.query(
        "SELECT p.`id`, p.`name`, p.`sku`, ps.`supplier_sku`, ps.`purchase_price_net`, "
        "COALESCE(ps.`is_preferred`, 0), ps.`lead_time_days` FROM `product_suppliers` ps "
        "JOIN `products` p ON p.`id` = ps.`product_id` WHERE ps.`supplier_contact_id` = ? "
        "ORDER BY COALESCE(ps.`is_preferred`, 0) DESC, p.`name`, ps.`id` LIMIT ? OFFSET ?",
        {contactID, perPage, perPage * (page - 1)});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Lieferantenartikel des Kontakts " + std::to_string(contactID) + " nicht lesbar: " + e.what());
    return {out, pg};
  }
  for (const auto& r : rows) {
    ContactSupplierLink l;
    l.ProductID = r.get<int64_t>(0);
    l.ProductName = r.get<std::string>(1);
    l.SKU = r.opt<std::string>(2);
    l.SupplierSKU = r.opt<std::string>(3);
    // Price and lead time stay absent when the link does not state them, which keeps "unknown"
    // apart from 0.
    l.PriceNet = r.opt<double>(4);
    l.IsPreferred = r.get<int64_t>(5) != 0;
    l.LeadTimeDays = r.opt<int64_t>(6);
    out.push_back(std::move(l));
  }
  return {out, pg};
}

}  // namespace kh::contacts
