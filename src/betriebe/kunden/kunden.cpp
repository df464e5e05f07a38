/*
 * Reads and writes customers and what hangs on them: addresses, contact persons, groups and shop
 * links. Full Customer objects come out of lesen, which fetches the master rows in batches, adds a
 * shipping address and, on request, has zaehlerLesen fill in the counts. List first chooses a page
 * of ids and then hands these to lesen. The select list in kundenAbfrage and the reads in
 * scanCustomer are tied together by position alone, so they can only be changed together.
 */
#include "betriebe/kunden/kunden.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "betriebe/kunden/kunden_intern.h"
#include "betriebe/kunden/kundenauswahl.h"
#include "common/log.h"
#include "common/strings.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "db/kept.h"

namespace kh::betriebe {

using namespace kunden_intern;

namespace kunden_intern {

namespace {
std::string zeitFormat(const char* fmt) {
  return uhr::zeitText(uhr::jetzt(), fmt);
}
}  // namespace

// The year-first form also sorts correctly as plain text, so the due date comparison in
// zaehlerLesen holds where dates are stored as text.
std::string heute() { return zeitFormat("%Y-%m-%d"); }
std::string jetzt() { return zeitFormat("%Y-%m-%d %H:%M:%S"); }

// Builds the tail of a WHERE clause: the leading AND means it can only follow an existing
// condition, and an unrestricted filter adds nothing. With mitAlle, rows whose column is 0 pass
// too; the parentheses keep that OR from loosening the conditions before it. No parameter list is
// handed over, so the fragment must not need bound values.
std::string betriebBedingung(const BetriebFilter& f, const std::string& spalte, bool mitAlle) {
  if (!f.Restricted) return "";
  if (mitAlle) return " AND (" + spalte + " = 0 OR " + f.sql(spalte) + ")";
  return " AND " + f.sql(spalte);
}

// Ends after the joins with a trailing blank, so that the caller can append its own WHERE. The
// main address is the default one, else the one with the lowest id, whatever its address type. A
// column added here needs a read at the same place in scanCustomer.
std::string kundenAbfrage() {
  // The counts of the customer list stand at their places as 0; zaehlerLesen
  // sets them.
  return "SELECT c.`id`, c.`customer_number`, c.`type`, "
         "c.`salutation`, c.`title`, c.`first_name`, c.`last_name`, c.`company_name`, c.`email`, "
         "c.`billing_email`, c.`phone`, c.`mobile`, c.`website`, c.`vat_id`, "
         "c.`reverse_charge_13b`, "
         "c.`tax_number`, c.`leitweg_id`, c.`default_payment_terms_days`, c.`default_skonto_days`, "
         "c.`default_skonto_pct`, c.`credit_limit`, c.`currency`, c.`language`, c.`notes`, "
         "c.`is_blocked`, c.`is_active`, "
         "c.`debitor_number`, c.`debitor_account_id`, "
         "c.`customer_group_id`, cg.`name`, COALESCE(cg.`discount_pct`, 0), c.`price_list_id`, "
         "c.`electronic_address`, c.`electronic_address_scheme`, c.`invoice_format`, c.`offer_format`, "
         "c.`delivery_note_format`, c.`tax_treatment`, "
         "a.`id`, a.`street`, a.`house_number`, a.`zip_code`, a.`city`, a.`country`, a.`address_addition`, "
         "a.`check_status`, a.`check_note`, 0, 0, 0, 0, COALESCE(c.`epc_qr_disabled`, 0), COALESCE(c.`discount_pct`, 0) "
         "FROM `customers` c "
         "LEFT JOIN `customer_addresses` a ON a.`id` = (SELECT a2.`id` FROM `customer_addresses` a2 "
         "WHERE a2.`customer_id` = c.`id` ORDER BY a2.`is_default` DESC, a2.`id` ASC LIMIT 1) "
         "LEFT JOIN `customer_groups` cg ON cg.`id` = c.`customer_group_id` ";
}

// Takes the columns strictly in the order of kundenAbfrage. Columns read with opt may be NULL,
// either by themselves or because a LEFT JOIN found no address or group.
Customer scanCustomer(const db::Row& r) {
  Customer c;
  size_t i = 0;
  c.ID = r.get<int64_t>(i++);
  c.CustomerNumber = r.get<std::string>(i++);
  c.Type = r.get<std::string>(i++);
  // The order of this list is the order of the columns. Two swapped entries would still compile
  // and run, but put one text into the other's field.
  for (auto* f : {&c.Salutation, &c.Title, &c.FirstName, &c.LastName, &c.CompanyName, &c.Email, &c.BillingEmail,
                  &c.Phone, &c.Mobile, &c.Website, &c.VatID})
    *f = r.opt<std::string>(i++);
  c.ReverseCharge13b = r.get<int64_t>(i++) != 0;
  c.TaxNumber = r.opt<std::string>(i++);
  c.LeitwegID = r.opt<std::string>(i++);
  c.DefaultPaymentTermsDays = r.get<int64_t>(i++);
  c.DefaultSkontoDays = r.get<int64_t>(i++);
  c.DefaultSkontoPct = r.get<double>(i++);
  c.CreditLimit = r.opt<double>(i++);
  c.Currency = r.get<std::string>(i++);
  c.Language = r.get<std::string>(i++);
  c.Notes = r.opt<std::string>(i++);
  c.IsBlocked = r.get<int64_t>(i++) != 0;
  c.IsActive = r.get<int64_t>(i++) != 0;
  c.DebitorNumber = r.opt<std::string>(i++);
  c.DebitorAccountID = r.opt<int64_t>(i++);
  c.CustomerGroupID = r.opt<int64_t>(i++);
  c.CustomerGroupName = r.opt<std::string>(i++);
  // Customers without a group get 0 here through the COALESCE in the query, so a plain read is
  // enough while the group's name stays optional.
  c.CustomerGroupDiscount = r.get<double>(i++);
  c.PriceListID = r.opt<int64_t>(i++);
  for (auto* f : {&c.ElectronicAddress, &c.ElectronicAddressScheme, &c.InvoiceFormat, &c.OfferFormat,
                  &c.DeliveryNoteFormat, &c.TaxTreatment})
    *f = r.opt<std::string>(i++);
  // Empty when the customer has no address at all; the address fields after it are then empty as
  // well.
  c.AddressID = r.opt<int64_t>(i++);
  for (auto* f : {&c.Street, &c.HouseNumber, &c.ZipCode, &c.City, &c.AddrCountry, &c.AddrAddition,
                  &c.AddrCheckStatus, &c.AddrCheckNote})
    *f = r.opt<std::string>(i++);
  // These four are the literal zeros of the query. They are read nevertheless, to keep the index
  // in step for the two columns behind them.
  c.ActiveMandates = r.get<int64_t>(i++);
  c.ShopLinks = r.get<int64_t>(i++);
  c.OverdueInvoices = r.get<int64_t>(i++);
  c.OpenDunnings = r.get<int64_t>(i++);
  c.EpcQrDisabled = r.get<int64_t>(i++) == 1;
  c.DiscountPct = r.get<double>(i++);
  return c;
}

// Here i is the position of the address id in the row, which lets a caller put columns of its own
// in front: lesen passes 1 because its column 0 holds the customer id.
CustomerAddress scanAdresse(const db::Row& r, size_t i) {
  CustomerAddress a;
  a.ID = r.get<int64_t>(i++);
  for (auto* f : {&a.Company, &a.FirstName, &a.LastName, &a.Street, &a.HouseNumber, &a.ZipCode, &a.City})
    *f = r.opt<std::string>(i++);
  a.Country = r.get<std::string>(i++);
  a.Addition = r.opt<std::string>(i++);
  a.CheckStatus = r.opt<std::string>(i++);
  a.CheckNote = r.opt<std::string>(i++);
  return a;
}

}  // namespace kunden_intern

// Falls back from the company to the person and then to the customer number; an empty text counts
// like a missing one. A last name L and a first name F give "L, F", while F alone gives "F"
// without the comma.
std::string Customer::DisplayName() const {
  if (CompanyName && !CompanyName->empty()) return *CompanyName;
  std::string n;
  if (LastName && !LastName->empty()) n = *LastName;
  if (FirstName && !FirstName->empty()) n += (n.empty() ? "" : ", ") + *FirstName;
  if (!n.empty()) return n;
  return CustomerNumber;
}

// An unknown id ends in NoRows. The allowed businesses narrow only the counts, not whether the
// customer is found.
Customer CustomerRepository::Get(int64_t id, const BetriebFilter& erlaubt) const {
  auto c = GetMany({id}, erlaubt);
  if (c.empty()) throw db::NoRows();
  return std::move(c.front());
}

// Unknown ids are left out without an error, and the result does not promise the order of ids; a
// caller that needs that order must restore it, as List does.
std::vector<Customer> CustomerRepository::GetMany(const std::vector<int64_t>& ids, const BetriebFilter& erlaubt) const {
  return lesen(ids, erlaubt, true);
}

// The four counts keep the 0 from kundenAbfrage, so a 0 here means "not counted" rather than
// "none". The allowed businesses have no effect on this path.
Customer CustomerRepository::GetOhneZaehler(int64_t id, const BetriebFilter& erlaubt) const {
  auto c = lesen({id}, erlaubt, false);
  if (c.empty()) throw db::NoRows();
  return std::move(c.front());
}

std::vector<Customer> CustomerRepository::GetManyOhneZaehler(const std::vector<int64_t>& ids,
                                                             const BetriebFilter& erlaubt) const {
  return lesen(ids, erlaubt, false);
}

namespace {

// The four counts of the customer list for the customers by id (all ids at
// once, one group per count): active SEPA mandates (one for every business
// counts too), shop accounts, overdue invoices, dunnings not yet sent, each
// within the allowed businesses. Each group joins from the customers by
// their key, where an IN list on the counted tables made MariaDB estimate
// every id and status in every index first, and a count per customer and
// row cost it a sub-query each.
void zaehlerLesen(const db::DB& db, const std::map<int64_t, Customer*>& je, const BetriebFilter& erlaubt) {
  if (je.empty()) return;
  // The map's keys are unique and sorted, so each customer is named once in the IN lists.
  std::vector<int64_t> ids;
  for (const auto& [id, c] : je) ids.push_back(id);
  // Without statistics SQLite would look the invoices up by their type
  // rather than by the customer; the unary plus keeps the type index out.
  const std::string typ = db.isSQLite() ? "+d.`document_type`" : "d.`document_type`";
  db::Params p;
  // Each call appends its ids to p while it builds its text. The calls therefore have to run in
  // the order in which their parts stand in the finished statement, or the values would meet the
  // wrong placeholders.
  auto teil = [&](int art, const std::string& join, const std::string& bedingung) {
    return "SELECT " + std::to_string(art) + ", c.`id`, COUNT(*) FROM `customers` c " + join + " WHERE c.`id` IN (" +
           db::inListe(ids, p) + ")" + bedingung + " GROUP BY c.`id`";
  };
  std::string sql =
      teil(0, "JOIN `customer_sepa_mandates` m ON m.`customer_id` = c.`id`",
           " AND m.`status` = 'active'" + betriebBedingung(erlaubt, "m.`betrieb_id`", true));
  sql += " UNION ALL " + teil(1, "JOIN `shop_customer_mapping` s ON s.`customer_id` = c.`id`", "");
  // Overdue means due strictly before today: an invoice due on the 10th counts from the 11th on.
  sql += " UNION ALL " + teil(2, "JOIN `documents` d ON d.`customer_id` = c.`id`",
                              " AND " + typ +
                                  " = 'invoice' AND d.`is_locked` = 1 AND d.`status` IN "
                                  "('open','sent','partially_paid','overdue') AND d.`due_date` IS NOT NULL AND "
                                  "d.`due_date` < ?" +
                                  betriebBedingung(erlaubt, "d.`betrieb_id`"));
  // The date has to be bound exactly here, after the ids of the third part and before those of the
  // fourth. The parameters then read: ids, ids, ids, date, ids.
  p.emplace_back(heute());
  sql += " UNION ALL " +
         teil(3, "JOIN `documents` dd ON dd.`customer_id` = c.`id` JOIN `dunnings` dn ON dn.`document_id` = dd.`id`",
              " AND dn.`sent_at` IS NULL" + betriebBedingung(erlaubt, "dd.`betrieb_id`"));
  // A customer without any hit in a part gets no row from the GROUP BY, so the 0 set by
  // scanCustomer stands.
  for (const auto& r : db.query(sql, p)) {
    auto it = je.find(r.get<int64_t>(1));
    if (it == je.end()) continue;
    Customer& c = *it->second;
    const int64_t n = r.get<int64_t>(2);
    // The first column is the number given to teil; a further part needs its own case, since
    // default takes whatever is not 0, 1 or 2.
    switch (r.get<int64_t>(0)) {
      case 0: c.ActiveMandates = n; break;
      case 1: c.ShopLinks = n; break;
      case 2: c.OverdueInvoices = n; break;
      default: c.OpenDunnings = n; break;
    }
  }
}

}  // namespace

// Works batch by batch: master rows first, then shipping addresses, then the counts. Empty ids run
// no query at all. An id repeated within one batch yields one customer, since IN matches a row
// once, but repeated across two batches it yields two.
std::vector<Customer> CustomerRepository::lesen(const std::vector<int64_t>& ids, const BetriebFilter& erlaubt,
                                                bool zaehler) const {
  std::vector<Customer> out;
  // Keeps the IN lists bounded. With 1200 ids the loop starts at 0, 500 and 1000 and takes 500,
  // 500 and 200 of them.
  constexpr size_t kJeAnweisung = 500;
  for (size_t von = 0; von < ids.size(); von += kJeAnweisung) {
    db::Params p;
    // The text and its parameters serve both statements below; this works because each contains
    // the IN list once and binds nothing else.
    const std::string in = db::inListe(std::span(ids.data() + von, std::min(ids.size() - von, kJeAnweisung)), p);
    // The customers, their addresses and groups alone: kept between
    // requests while none of them changed; the counts are read afresh.
    const size_t erster = out.size();
    for (const auto& r :
         db::behalteneZeilen(DB, daten::kStammdaten, kundenAbfrage() + "WHERE c.`id` IN (" + in + ")", p))
      out.push_back(scanCustomer(r));
    // None of this batch's ids exists, so there is nothing to attach addresses or counts to.
    if (out.size() == erster) continue;
    // The pointers lead into out and stay valid only until the next push_back, which may move the
    // elements. That is why the map is built after the batch's rows are complete, and is used up
    // and rebuilt before the next batch grows the vector.
    std::map<int64_t, Customer*> je;
    for (size_t i = erster; i < out.size(); ++i) je[out[i].ID] = &out[i];
    // Each customer's first delivery address: the default, else the oldest.
    for (const auto& r : db::behalteneZeilen(
             DB, daten::kStammdaten,
             "SELECT `customer_id`, `id`, `company`, `first_name`, `last_name`, `street`, `house_number`, "
             "`zip_code`, `city`, `country`, `address_addition`, `check_status`, `check_note` FROM "
             "`customer_addresses` WHERE `customer_id` IN (" + in + ") AND `address_type` = 'shipping' ORDER BY "
             "`customer_id`, `is_default` DESC, `id` ASC",
             p)) {
      // The sort order brings the preferred address of each customer first, so the first row is
      // taken and later ones are passed over.
      auto it = je.find(r.get<int64_t>(0));
      if (it != je.end() && !it->second->ShippingAddress) it->second->ShippingAddress = scanAdresse(r, 1);
    }
    if (zaehler) zaehlerLesen(DB, je, erlaubt);
  }
  return out;
}

// Collects the conditions, counts the matches, fits the page number to the count, picks the ids of
// that page and finally loads those customers. The filter comes by value because the page number
// is corrected on the way; the result reports the corrected one.
CustomerListResult CustomerRepository::List(CustomerFilter f) const {
  constexpr int64_t proSeite = 30;
  if (f.Page < 1) f.Page = 1;
  // The condition on is_active must stay first in this list: the unary plus for SQLite is put in
  // front of the joined text and so touches only the first condition. It also means that the list
  // is never empty and the WHERE always has something to follow.
  std::vector<std::string> teile = {"c.`is_active` = 1"};
  db::Params p;
  if (!f.Search.empty()) {
    std::string muster = "%" + f.Search + "%";
    teile.push_back(
        "(c.`first_name` LIKE ? OR c.`last_name` LIKE ? OR c.`company_name` LIKE ? OR c.`customer_number` LIKE ? "
        "OR c.`email` LIKE ? OR EXISTS (SELECT 1 FROM `shop_customer_mapping` sm WHERE sm.`customer_id` = c.`id` "
        "AND sm.`external_id` LIKE ?))");
    // One value for each LIKE above: five columns of the customer and the external id of the shop
    // link. Values have to be pushed in the order in which the conditions are added.
    for (int i = 0; i < 6; ++i) p.push_back(muster);
  }
  // Any other type leaves the list unfiltered, as a group id of 0 or less does below.
  if (f.Type == "person" || f.Type == "company") {
    teile.push_back("c.`type` = ?");
    p.push_back(f.Type);
  }
  if (f.GroupID > 0) {
    teile.push_back("c.`customer_group_id` = ?");
    p.push_back(f.GroupID);
  }
  // The field holds three kinds of value: "yes" for customers with at least one shop link, "no"
  // for those without, and digits for one connection, so that "12" keeps the customers linked to
  // connection 12. Other text adds no condition.
  if (f.Shop == "yes") {
    teile.push_back("EXISTS (SELECT 1 FROM `shop_customer_mapping` sm2 WHERE sm2.`customer_id` = c.`id`)");
  } else if (f.Shop == "no") {
    teile.push_back("NOT EXISTS (SELECT 1 FROM `shop_customer_mapping` sm2 WHERE sm2.`customer_id` = c.`id`)");
  } else if (!f.Shop.empty() && std::all_of(f.Shop.begin(), f.Shop.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    teile.push_back(
        "EXISTS (SELECT 1 FROM `shop_customer_mapping` sm2 WHERE sm2.`customer_id` = c.`id` "
        "AND sm2.`shop_connection_id` = ?)");
    p.push_back(f.Shop);
  }
  // Looks at the mandates of every business, while ActiveMandates is counted within the allowed
  // ones. The matches thus do not depend on the allowed businesses, which is why these are absent
  // from the keys of the kept results below.
  const std::string mandate =
      "EXISTS (SELECT 1 FROM `customer_sepa_mandates` sp WHERE sp.`customer_id` = c.`id` AND sp.`status` = 'active')";
  if (f.Sepa == "yes") teile.push_back(mandate);
  else if (f.Sepa == "no") teile.push_back("NOT " + mandate);
  const std::string bedingung = "WHERE " + join(teile, " AND ");
  // For the page, on SQLite, the unary plus keeps the planner off the index
  // on is_active: nearly every customer is active, and sampled statistics can
  // make that index look selective, which sorts all of them for every page
  // instead of walking the index on the sort order and stopping after a page.
  // (The count keeps it: there the index covers the whole statement.)
  const std::string bedingungSeite = DB.isSQLite() ? "WHERE +" + join(teile, " AND ") : bedingung;

  CustomerListResult res;
  // Without a search, a shop or a mandate in the filter, the count and the
  // page's ids read the customers, their addresses and groups alone: kept
  // while none of them changed, also while documents and postings are
  // written. Otherwise they are kept while nothing was committed.
  const bool nurStammdaten = f.Search.empty() && f.Shop.empty() && f.Sepa.empty();
  // One version serves both lookups and is taken before either statement runs, so a commit in
  // between leaves the results filed under the older version.
  const auto stand = nurStammdaten ? DB.version(daten::kStammdaten) : DB.version();
  // The two joins of the customer query never add or remove rows (at most one
  // main address, at most one group), so the count leaves them out.
  try {
    // The count depends only on the filter's conditions (not on the page,
    // the sort or the allowed businesses, which limit only the counters).
    const std::string schluessel = f.Search + '\x1f' + f.Type + '\x1f' + std::to_string(f.GroupID) + '\x1f' +
                                   f.Shop + '\x1f' + f.Sepa;
    // Every filter value that shapes the conditions has to be part of the key, or different
    // filters would share one count. The separator keeps neighbours apart: group 1 with shop "2"
    // and group 12 without a shop would otherwise both read "12".
    res.Total = anzahlen_->get(stand, schluessel, [&] {
      return DB.queryRow("SELECT COUNT(*) FROM `customers` c " + bedingung, p).get<int64_t>(0);
    });
  } catch (const std::exception&) {
    rethrowWrapped("Kunden zählen fehlgeschlagen");
  }
  // Rounds up and keeps at least one page: 60 matches give (60 + 29) / 30 = 2, 61 give 3, and 0
  // would give 0 but is raised to 1.
  res.TotalPages = std::max<int64_t>(1, (res.Total + proSeite - 1) / proSeite);
  // A page beyond the end, for example 9 of 3, shows the last one, so the offset below does not
  // run past the counted matches.
  if (f.Page > res.TotalPages) f.Page = res.TotalPages;
  res.Page = f.Page;
  res.PerPage = proSeite;

  // The sort field from the filter is only looked up here and never put into the statement itself;
  // ORDER BY receives one of these fixed expressions. The entry for the name is replaced below by
  // the engine's own expression.
  static const std::map<std::string, std::string> spalten = {
      {"number", "c.`customer_number`"},
      {"name", "COALESCE(c.`company_name`, c.`last_name`)"},
      {"group", "cg.`name`"},
      {"email", "c.`email`"},
      {"city", "a.`city`"},
  };
  // MariaDB cannot index the name expression itself: there the hidden column
  // `sort_name` holds it, and its index (active flag, name, first name, id)
  // hands out a page in order. Same value, same collation, same order.
  const std::string name = DB.isMariaDB() ? "c.`sort_name`" : "COALESCE(c.`company_name`, c.`last_name`)";
  std::string order;
  auto it = spalten.find(f.Sort);
  if (it != spalten.end()) {
    // The direction applies to the chosen column alone; the first name, as the second key, always
    // ascends. A sort field not in the map falls back to the name, ascending, whatever direction
    // was asked for.
    order = (f.Sort == "name" ? name : it->second) + (toLower(f.Dir) == "desc" ? " DESC" : " ASC") +
            ", c.`first_name` ASC";
  } else {
    order = name + ", c.`first_name`";
  }
  // The page is chosen first by id alone, so that the counters and the main
  // address are computed for its 30 rows only, not for every match.
  std::string joins;
  // The joins are added just where the order refers to their alias. The address is chosen by the
  // same rule as in kundenAbfrage, so the list is sorted by the very city it shows; a change to
  // one has to be made in both.
  if (f.Sort == "city")
    joins += "LEFT JOIN `customer_addresses` a ON a.`id` = (SELECT a2.`id` FROM `customer_addresses` a2 "
             "WHERE a2.`customer_id` = c.`id` ORDER BY a2.`is_default` DESC, a2.`id` ASC LIMIT 1) ";
  if (f.Sort == "group") joins += "LEFT JOIN `customer_groups` cg ON cg.`id` = c.`customer_group_id` ";
  std::vector<int64_t> ids;
  try {
    // LIMIT and OFFSET stand last in the statement, so their values follow those of the filter.
    // Page 3 binds 30 and 60.
    db::Params pp = p;
    pp.push_back(proSeite);
    pp.push_back((f.Page - 1) * proSeite);
    // Equal sort keys are ordered by id on both engines, so that a page cut
    // in SQL neither repeats nor skips a row and both give one order (the
    // name index still serves: SQLite's indexes end with the row id).
    const std::string letzter = ", c.`id`";
    const std::string seite = "SELECT c.`id` FROM `customers` c " + joins + bedingungSeite + " ORDER BY " + order +
                              letzter + " LIMIT ? OFFSET ?";
    // Keyed by the statement and the filter's values (the only parameters
    // besides the page).
    const std::string schluessel = seite + '\x1f' + f.Search + '\x1f' + f.Type + '\x1f' +
                                   std::to_string(f.GroupID) + '\x1f' + f.Shop + '\x1f' + std::to_string(f.Page);
    // The mandate filter is missing from this key's values because it binds nothing: it shows in
    // the statement's text, as do the sort and the direction.
    for (const auto& r : seiten_->get(stand, schluessel, [&] { return DB.query(seite, pp); }))
      ids.push_back(r.get<int64_t>(0));
    if (!ids.empty()) {
      std::map<int64_t, Customer> gelesen;
      // These customers do not come back in the page's order, so they are gathered by id and then
      // put out in the order of ids.
      for (Customer& c : lesen(ids, f.ErlaubteBetriebe, true)) {
        const int64_t id = c.ID;
        gelesen.emplace(id, std::move(c));
      }
      for (int64_t id : ids) {
        // A customer who was deleted between the two reads is passed over; the page is then
        // shorter than the ids it was built from.
        auto g = gelesen.find(id);
        if (g != gelesen.end()) res.Customers.push_back(std::move(g->second));
      }
    }
  } catch (const db::DBError&) {
    // Only database errors get this wording here; other exceptions pass through unchanged, whereas
    // the count above rewords every standard exception.
    rethrowWrapped("Kunden laden fehlgeschlagen");
  }
  return res;
}

// An id that does not exist changes nothing and is not reported.
void CustomerRepository::Deactivate(int64_t id) const {
  DB.exec("UPDATE `customers` SET `is_active` = 0 WHERE `id` = ?", {id});
}

// Customers with at least one document keep their row and are only made inactive. The result tells
// which way was taken: true for deactivated, false for deleted.
bool CustomerRepository::DeleteOrDeactivate(int64_t id) const {
  int64_t n = DB.queryRow("SELECT COUNT(*) FROM `documents` WHERE `customer_id` = ?", {id}).get<int64_t>(0);
  if (n == 0) {
    DB.exec("DELETE FROM `customers` WHERE `id` = ?", {id});
    return false;
  }
  DB.exec("UPDATE `customers` SET `is_active` = 0 WHERE `id` = ?", {id});
  return true;
}

// --- contact persons and switches ---------------------------------------------

std::vector<KundenKontakt> CustomerRepository::Kontakte(int64_t customerID) const {
  // Contacts appear in the order in which SpeichereKontakt numbered them; name and id settle equal
  // numbers, so the order stays the same from call to call.
  std::vector<KundenKontakt> out;
  for (const auto& r : DB.query("SELECT `id`, `customer_id`, `name`, `contact_function`, `phone`, `email`, `notes` "
                                "FROM `customers_contacts` WHERE `customer_id` = ? "
                                "ORDER BY `sort_order` ASC, `name` ASC, `id` ASC",
                                {customerID})) {
    KundenKontakt k;
    k.ID = r.get<int64_t>(0);
    k.CustomerID = r.get<int64_t>(1);
    k.Name = r.get<std::string>(2);
    k.Funktion = r.get<std::string>(3);
    k.Telefon = r.get<std::string>(4);
    k.Email = r.get<std::string>(5);
    k.Notiz = r.get<std::string>(6);
    out.push_back(std::move(k));
  }
  return out;
}

// Changes its argument: the fields are trimmed in place, and it is these trimmed texts that
// SpeichereKontakt stores. Trimming comes first so that a name of blanks counts as missing and
// blanks at the ends do not use up the length limit. The first violation found is thrown.
void kontaktPruefen(KundenKontakt& k) {
  for (auto* f : {&k.Name, &k.Funktion, &k.Telefon, &k.Email, &k.Notiz}) *f = trim(*f);
  if (k.Name.empty()) throw KontaktUngueltig("bitte den Namen angeben");
  if (!k.Email.empty() && !mailAdresseGueltig(k.Email))
    throw KontaktUngueltig("die E-Mail-Adresse ist ungültig");
  // The limits are the columns', counted in characters; the refusal names the field.
  for (const auto& [text, spalte, label] :
       {std::tuple{&k.Name, "name", "Name"}, std::tuple{&k.Funktion, "contact_function", "Funktion"},
        std::tuple{&k.Telefon, "phone", "Telefon"}, std::tuple{&k.Email, "email", "E-Mail"},
        std::tuple{&k.Notiz, "notes", "Notiz"}})
    if (std::string m = schema::ZuLang("customers_contacts", spalte, *text); !m.empty())
      throw KontaktUngueltig(std::string(label) + ": " + m);
}

// An ID of 0 creates a contact, any other updates one; either way the contact's id is returned.
// The contact comes by value because checking it trims the fields.
int64_t CustomerRepository::SpeichereKontakt(KundenKontakt k) const {
  if (k.CustomerID <= 0) throw KontaktUngueltig("kein Kunde");
  kontaktPruefen(k);
  if (k.ID != 0) {
    // The customer is part of the condition, so a contact id belonging to another customer hits no
    // row and ends in NoRows. The sort number is left as it is.
    auto res = DB.exec(
        "UPDATE `customers_contacts` SET `name` = ?, `contact_function` = ?, `phone` = ?, `email` = ?, `notes` = ? "
        "WHERE `id` = ? AND `customer_id` = ?",
        {k.Name, textOderNull(k.Funktion), textOderNull(k.Telefon), textOderNull(k.Email), textOderNull(k.Notiz), k.ID,
         k.CustomerID});
    if (res.rowsAffected == 0) throw db::NoRows();
    return k.ID;
  }
  int64_t sort = 0;
  try {
    // Puts the new contact at the end: existing numbers 3 and 7 give 8, and the first contact gets
    // 1 because MAX over no rows is NULL and becomes 0.
    sort = DB.queryRow("SELECT COALESCE(MAX(`sort_order`), 0) + 1 FROM `customers_contacts` WHERE `customer_id` = ?",
                       {k.CustomerID})
               .get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Ansprechpartner konnte nicht angelegt werden");
  }
  return DB.exec(
               "INSERT INTO `customers_contacts` (`customer_id`, `name`, `contact_function`, `phone`, `email`, `notes`, "
               "`sort_order`) VALUES (?, ?, ?, ?, ?, ?, ?)",
               {k.CustomerID, k.Name, textOderNull(k.Funktion), textOderNull(k.Telefon), textOderNull(k.Email),
                textOderNull(k.Notiz), sort})
      .lastInsertId;
}

void CustomerRepository::LoescheKontakt(int64_t customerID, int64_t kontaktID) const {
  // Both ids must match, as in the update; otherwise nothing is deleted and NoRows is thrown.
  auto res = DB.exec("DELETE FROM `customers_contacts` WHERE `id` = ? AND `customer_id` = ?", {kontaktID, customerID});
  if (res.rowsAffected == 0) throw db::NoRows();
}

bool CustomerRepository::EpcQrDeaktiviert(int64_t customerID) const {
  // Ids of 0 or less are answered without a query, with the same result as an unknown customer.
  if (customerID <= 0) return false;
  try {
    auto r = DB.queryOpt("SELECT COALESCE(`epc_qr_disabled`, 0) FROM `customers` WHERE `id` = ?", {customerID});
    return r && r->get<int64_t>(0) == 1;
  } catch (const std::exception& e) {
    // A failed read leaves the QR code allowed; the cause goes to the log.
    log::line(log::kWarnung, std::string("Kunden: QR-Code-Vermerk nicht lesbar: ") + e.what());
    return false;
  }
}

void CustomerRepository::SetzeEpcQrDeaktiviert(int64_t customerID, bool aus) const {
  DB.exec("UPDATE `customers` SET `epc_qr_disabled` = ? WHERE `id` = ?", {aus ? 1 : 0, customerID});
}

// Written as 1 or 0. NewsletterWiderspruch takes just a 1 as an objection, so a column that is
// still NULL reads as none.
void CustomerRepository::SetzeNewsletterWiderspruch(int64_t customerID, bool widerspruch) const {
  DB.exec("UPDATE `customers` SET `newsletter_optout` = ? WHERE `id` = ?", {int64_t(widerspruch ? 1 : 0), customerID});
}

bool CustomerRepository::NewsletterWiderspruch(int64_t customerID) const {
  try {
    auto r = DB.queryOpt("SELECT COALESCE(`newsletter_optout`, 0) FROM `customers` WHERE `id` = ?", {customerID});
    return r && r->get<int64_t>(0) == 1;
  } catch (const std::exception& e) {
    // Unreadable counts as no objection, as a missing row does; the cause goes to the log.
    log::line(log::kWarnung, std::string("Kunden: Newsletter-Widerspruch nicht lesbar: ") + e.what());
    return false;
  }
}

// --- customer groups ---------------------------------------------------------

std::vector<CustomerGroup> CustomerGroupRepository::List(bool withCounts) const {
  // Both statements deliver seven columns in the same order, so one loop reads either. Without
  // counts the last column is a fixed 0, which does not mean that the group is empty; with counts,
  // inactive customers are included.
  db::Rows rows;
  try {
    rows = DB.query(withCounts ? "SELECT g.`id`, g.`name`, g.`description`, g.`discount_pct`, g.`tax_mode`, g.`is_default`, "
                                 "(SELECT COUNT(*) FROM `customers` c WHERE c.`customer_group_id` = g.`id`) "
                                 "FROM `customer_groups` g ORDER BY g.`name` ASC"
                               : "SELECT g.`id`, g.`name`, g.`description`, g.`discount_pct`, g.`tax_mode`, g.`is_default`, 0 "
                                 "FROM `customer_groups` g ORDER BY g.`name` ASC");
  } catch (const std::exception&) {
    rethrowWrapped("Kundengruppen konnten nicht geladen werden");
  }
  std::vector<CustomerGroup> out;
  for (const auto& r : rows) {
    CustomerGroup g;
    g.ID = r.get<int64_t>(0);
    g.Name = r.get<std::string>(1);
    g.Description = r.opt<std::string>(2);
    g.DiscountPct = r.get<double>(3);
    g.TaxMode = r.get<std::string>(4);
    g.IsDefault = r.get<int64_t>(5) != 0;
    g.CustomerCount = r.get<int64_t>(6);
    out.push_back(std::move(g));
  }
  return out;
}

CustomerGroup CustomerGroupRepository::Get(int64_t id) const {
  auto r = DB.queryRow(
      "SELECT `id`, `name`, `description`, `discount_pct`, `tax_mode`, `is_default` FROM `customer_groups` "
      "WHERE `id` = ?",
      {id});
  // CustomerCount is not queried here and keeps its default, unlike in List.
  CustomerGroup g;
  g.ID = r.get<int64_t>(0);
  g.Name = r.get<std::string>(1);
  g.Description = r.opt<std::string>(2);
  g.DiscountPct = r.get<double>(3);
  g.TaxMode = r.get<std::string>(4);
  g.IsDefault = r.get<int64_t>(5) != 0;
  return g;
}

// An id of 0 or less creates a group, any other updates one. Name and tax mode are checked before
// the transaction opens, so a refused input starts no write.
void CustomerGroupRepository::Save(int64_t id, const std::string& name, const std::string& description,
                                   double discountPct, const std::string& taxMode,
                                   const std::function<void(db::Tx&)>& danach) const {
  if (name.empty()) throw Error("bitte einen Namen für die Kundengruppe angeben");
  // a mode of the column's list; none given is the column's default
  std::string mode = schema::WertPruefen("customer_groups", "tax_mode", taxMode);
  if (mode.empty()) mode = "gross";
  DB.transaction([&](db::Tx& tx) {
    if (id <= 0) {
      try {
        tx.exec("INSERT INTO `customer_groups` (`name`, `description`, `discount_pct`, `tax_mode`) VALUES (?, ?, ?, ?)",
                {name, textOderNull(description), discountPct, mode});
      } catch (const std::exception&) {
        rethrowWrapped("Kundengruppe konnte nicht angelegt werden");
      }
    } else {
      try {
        tx.exec(
            "UPDATE `customer_groups` SET `name` = ?, `description` = ?, `discount_pct` = ?, `tax_mode` = ? WHERE "
            "`id` = ?",
            {name, textOderNull(description), discountPct, mode, id});
      } catch (const std::exception&) {
        rethrowWrapped("Kundengruppe konnte nicht aktualisiert werden");
      }
    }
    // Runs after the group is written and on the same transaction, so an exception from it also
    // takes back the group's change. An empty function is skipped.
    if (danach) danach(tx);
  });
}

void CustomerGroupRepository::Delete(int64_t id) const {
  // One transaction: a group that cannot be deleted keeps its customers.
  DB.transaction([&](db::Tx& tx) {
    try {
      // The customers are released first, so that none is left pointing to a group that no longer
      // exists.
      tx.exec("UPDATE `customers` SET `customer_group_id` = NULL WHERE `customer_group_id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Kundenzuordnung konnte nicht entfernt werden");
    }
    db::ExecResult r;
    try {
      r = tx.exec("DELETE FROM `customer_groups` WHERE `id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Kundengruppe konnte nicht gelöscht werden");
    }
    // Thrown inside the transaction on purpose of order: the exception leaves the block before it
    // can commit.
    if (r.rowsAffected == 0) throw NotFound("Kundengruppe nicht gefunden");
  });
}

// --- shop customer links -------------------------------------------------------

std::vector<ShopCustomerMapping> ShopCustomerMappingRepository::ListForCustomer(int64_t customerID) const {
  // The inner joins leave out a link whose connection or business has no row. Two of the selected
  // columns are called name, the shop's and the business's, so only their positions 2 and 4 tell
  // them apart.
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT m.`id`, m.`shop_connection_id`, sc.`name`, sc.`platform`, b.`name`, m.`external_id`, "
        "m.`external_email`, m.`first_seen_at`, m.`last_synced_at` FROM `shop_customer_mapping` m "
        "JOIN `shop_connections` sc ON sc.`id` = m.`shop_connection_id` "
        "JOIN `betriebe` b ON b.`id` = sc.`betrieb_id` "
        "WHERE m.`customer_id` = ? ORDER BY b.`name`, sc.`name`",
        {customerID});
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Verknüpfungen konnten nicht geladen werden");
  }
  std::vector<ShopCustomerMapping> out;
  for (const auto& r : rows) {
    ShopCustomerMapping m;
    m.ID = r.get<int64_t>(0);
    m.ShopConnectionID = r.get<int64_t>(1);
    m.ShopName = r.get<std::string>(2);
    m.Platform = r.get<std::string>(3);
    m.BetriebName = r.get<std::string>(4);
    m.ExternalID = r.get<std::string>(5);
    m.ExternalEmail = r.opt<std::string>(6);
    m.FirstSeenAt = r.get<std::string>(7);
    m.LastSyncedAt = r.opt<std::string>(8);
    out.push_back(std::move(m));
  }
  return out;
}

int64_t ShopCustomerMappingRepository::Unlink(int64_t linkID) const {
  // The customer has to be read before the link is deleted, since afterwards nothing leads back to
  // it; the caller gets this id as the result.
  int64_t kunde = 0;
  try {
    kunde = DB.queryRow("SELECT `customer_id` FROM `shop_customer_mapping` WHERE `id` = ?", {linkID}).get<int64_t>(0);
  } catch (const std::exception&) {
    throw NotFound("Verknüpfung nicht gefunden");
  }
  try {
    DB.exec("DELETE FROM `shop_customer_mapping` WHERE `id` = ?", {linkID});
  } catch (const std::exception&) {
    rethrowWrapped("Verknüpfung konnte nicht entfernt werden");
  }
  return kunde;
}

// A NULL in is_active counts as active here, whereas CustomerRepository::List asks for exactly 1.
// The COALESCE calls turn missing texts into empty ones, so each column can be read without a NULL
// check.
std::vector<KundeZurAuswahl> AktiveKundenZurAuswahl(const db::DB& db, int limit) {
  std::vector<KundeZurAuswahl> out;
  for (const db::Row& row :
       db.query("SELECT `id`, COALESCE(`customer_number`, ''), TRIM(COALESCE(`company_name`, '')), "
                "TRIM(COALESCE(`first_name`, '')), COALESCE(`last_name`, '') FROM `customers` "
                "WHERE `is_active` IS NULL OR `is_active` = 1 ORDER BY `customer_number` LIMIT " +
                    std::to_string(limit))) {
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<std::string>(3),
                   row.get<std::string>(4)});
  }
  return out;
}

// Returns 0 when no customer has the number; if several share it, the lowest id wins, so repeated
// calls agree.
int64_t KundeMitNummer(const db::DB& db, const std::string& nummer) {
  auto row = db.queryOpt("SELECT `id` FROM `customers` WHERE `customer_number` = ? ORDER BY `id` LIMIT 1", {nummer});
  return row ? row->get<int64_t>(0) : 0;
}

// Case is ignored on both sides, but blanks are trimmed from the stored name only: " Muster GmbH"
// in the table is found by "muster gmbh", while a leading blank in firma prevents the match. The
// caller has to trim. Again 0 means none, and the lowest id wins.
int64_t KundeMitFirma(const db::DB& db, const std::string& firma, bool nurAktive) {
  auto row = db.queryOpt(std::string("SELECT `id` FROM `customers` WHERE ") +
                             (nurAktive ? "(`is_active` IS NULL OR `is_active` = 1) AND " : "") +
                             "LOWER(TRIM(`company_name`)) = LOWER(?) ORDER BY `id` LIMIT 1",
                         {firma});
  return row ? row->get<int64_t>(0) : 0;
}

// A missing customer, a NULL and any value other than 1 all give false. The NULL test stands
// before the read so that no number is taken from an empty column.
bool KundeMitUmkehrSteuerschuld(const db::DB& db, int64_t customerID) {
  auto r = db.queryOpt("SELECT `reverse_charge_13b` FROM `customers` WHERE `id` = ?", {customerID});
  return r && !r->at(0).isNull() && r->get<int64_t>(0) == 1;
}

// No value means that the customer does not exist; an existing customer may still have any of the
// three names empty.
std::optional<KundenName> KundenNameLesen(const db::DB& db, int64_t customerID) {
  auto k = db.queryOpt("SELECT `company_name`, `first_name`, `last_name` FROM `customers` WHERE `id` = ?", {customerID});
  if (!k) return std::nullopt;
  return KundenName{k->opt<std::string>(0), k->opt<std::string>(1), k->opt<std::string>(2)};
}

// Reads through the session it is given, so a caller inside a transaction stays within it. No
// value means an unknown customer, while 0 days and 0 percent mean a known one without a default.
std::optional<SkontoVorgabe> SkontoVorgabeDesKunden(db::Session& tx, int64_t customerID) {
  auto k = tx.queryOpt("SELECT COALESCE(`default_skonto_days`, 0), COALESCE(`default_skonto_pct`, 0) FROM "
                       "`customers` WHERE `id` = ?",
                       {customerID});
  if (!k) return std::nullopt;
  return SkontoVorgabe{k->get<int64_t>(0), k->get<double>(1)};
}

}  // namespace kh::betriebe
