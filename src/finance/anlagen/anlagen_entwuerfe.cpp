// Draft assets from the items of a booked incoming invoice, and the
// supplier look-ups of the asset form.
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <map>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/eingangspositionen.h"
#include "finance/ledger.h"
#include "finance/report_pdf.h"
#include "money/money.h"

namespace kh::finance {
namespace {

// Needs both the asset type and one of three report keys. CreateAssetDraftsForInvoice has the same
// list written out in its SQL, so the two must be changed together.
bool abschreibbar(const std::string& typ, const std::string& key) {
  return typ == "asset" && (key == "fixed_property" || key == "fixed_equipment" || key == "financial_assets");
}

// At most n Unicode characters.
std::string zeichenKappen(const std::string& s, size_t n) {
  if (runeCount(s) <= n) return s;
  size_t i = 0;
  // Steps over whole characters and leaves `i` at the byte where the next one starts, so the cut
  // never splits an umlaut in two.
  for (size_t k = 0; k < n && i < s.size(); ++k) nextRune(s, i);
  return s.substr(0, i);
}

// Builds a number such as "ENTWURF-240105103000-3fa2" from the local time and two random bytes.
// Several drafts of one invoice are usually made in the same second, and the random part then
// tells them apart.
std::string entwurfsNummer() {
  std::tm t = uhr::lokal(uhr::jetzt());
  char zeit[32];
  std::strftime(zeit, sizeof zeit, "%y%m%d%H%M%S", &t);
  unsigned char z[2] = {0, 0};
  char hex[8] = "0000";
  // If no random bytes can be had, the suffix stays "0000" and only the time distinguishes the
  // number.
  if (getrandom(z, sizeof z, 0) == static_cast<ssize_t>(sizeof z)) std::snprintf(hex, sizeof hex, "%02x%02x", z[0], z[1]);
  return std::string("ENTWURF-") + zeit + "-" + hex;
}

// One invoice item on its way to a draft. The net amount is filled in a second step, after the
// items have been read.
struct EntwurfPosten {
  int64_t id = 0, konto = 0, position = 0;
  std::string text, gruppe;
  double netto = 0;
};

}  // namespace

// An id of 0 or less and an unknown account both give false; a missing report key is read as empty
// and so gives false too.
bool accountIsDepreciable(db::Session& q, int64_t accountID) {
  if (accountID <= 0) return false;
  auto r = q.queryOpt("SELECT `account_type`, COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE `id` = ?",
                      {accountID});
  return r && abschreibbar(r->get<std::string>(0), r->get<std::string>(1));
}

// Groups the open items, inserts one asset per group and marks the items, all in one transaction
// of its own. The result is a sentence with a leading space, to be appended to another message, or
// empty if there was nothing to draft.
std::string CreateAssetDraftsForInvoice(const db::DB& db, int64_t invoiceID,
                                        const std::map<int64_t, int64_t>& bookingByAccount) {
  auto tx = db.begin();
  // Only MariaDB gets FOR UPDATE. The lock must be taken before the items are read, or two calls
  // could both see them as not yet drafted.
  auto rechnung = tx.queryOpt(
      "SELECT `betrieb_id`, COALESCE(`vendor_name`, ''), `invoice_date`, COALESCE(`contact_id`, 0) FROM "
      "`incoming_invoices` WHERE `id` = ?" +
          std::string(tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
      {invoiceID});
  if (!rechnung || rechnung->get<int64_t>(0) <= 0) return "";
  const int64_t betrieb = rechnung->get<int64_t>(0);
  const std::string lieferant = trim(rechnung->get<std::string>(1));
  std::string datum = normalizeDate(rechnung->at(2));
  // An invoice without a date gives the drafts today as acquisition date.
  if (datum.empty()) datum = uhr::heuteISO();
  const int64_t kontakt = rechnung->get<int64_t>(3);

  // Items already drafted (the invoice row lock keeps a second call out
  // until this one is written) are left alone. Each costs what the invoice
  // books for it: a final invoice's position as its VAT breakdown carries
  // it after the down payments set off.
  std::vector<EntwurfPosten> posten;
  for (const auto& r : tx.query(
           "SELECT i.`id`, i.`expense_account_id`, i.`position`, COALESCE(i.`description`, ''), "
           "COALESCE(i.`asset_group`, '') FROM `incoming_invoice_items` i JOIN `chart_of_accounts` a ON "
           "a.`id` = i.`expense_account_id` WHERE i.`incoming_invoice_id` = ? AND COALESCE(i.`created_asset_id`, 0) = 0 "
           "AND a.`account_type` = 'asset' AND a.`report_key` IN ('fixed_property', 'fixed_equipment', "
           "'financial_assets') ORDER BY i.`position`, i.`id`",
           {invoiceID}))
    posten.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2), trim(r.get<std::string>(3)),
                      trim(r.get<std::string>(4))});
  if (posten.empty()) return "";
  // The net amounts come from the breakdown, not from the item rows, and are matched by item id.
  const auto betraege = PositionenWieAufgeschluesselt(tx, {invoiceID});
  for (auto& p : posten) {
    auto it = betraege.find(p.id);
    // An item without an amount stops the whole run; the transaction is not committed, so no draft
    // remains.
    if (it == betraege.end()) throw Error("Position " + std::to_string(p.position) + " der Eingangsrechnung fehlt");
    p.netto = it->second.Netto;
  }

  // One draft per asset group in the order of first occurrence, then one
  // per item without group.
  std::vector<std::vector<const EntwurfPosten*>> entwuerfe;
  // Maps a group name to its index in `entwuerfe`. The drafts hold pointers into `posten`, so that
  // vector must not grow or be reordered from here on.
  std::map<std::string, size_t> gruppen;
  for (const auto& p : posten) {
    if (p.gruppe.empty()) continue;
    // The current size is the index the new entry is about to get. Items with the groups A, none,
    // B, A end up as drafts {1, 4}, {3} and {2}.
    auto [it, neu] = gruppen.emplace(p.gruppe, entwuerfe.size());
    if (neu) entwuerfe.emplace_back();
    entwuerfe[it->second].push_back(&p);
  }
  for (const auto& p : posten)
    if (p.gruppe.empty()) entwuerfe.push_back({&p});

  int angelegt = 0;
  for (const auto& e : entwuerfe) {
    // The first item in position order gives the draft its text, account and report key.
    const EntwurfPosten& erster = *e.front();
    int64_t buchung = 0;
    double netto = 0;
    for (const auto* p : e) {
      netto += p->netto;
      auto it = bookingByAccount.find(p->konto);
      // The first item whose account has a posting supplies the acquisition booking; later ones do
      // not replace it. If none has one, the link is stored as NULL.
      if (!buchung && it != bookingByAccount.end() && it->second > 0) buchung = it->second;
    }
    std::string name;
    if (e.size() > 1 || !erster.gruppe.empty()) {
      name = zeichenKappen(erster.text.empty() ? "Anlage" : erster.text, 60);
      // Three items starting with "Laptop" become "Laptop (+2)". The text is cut to 48 characters
      // first, so the count still fits within the 60 allowed below.
      if (e.size() > 1) name = zeichenKappen(name, 48) + " (+" + std::to_string(e.size() - 1) + ")";
    } else {
      name = erster.text.empty() ? "Anlage Pos. " + std::to_string(erster.position) : erster.text;
    }
    // Spaces are collapsed before the cut, so runs of blanks do not use up the 60 characters.
    name = zeichenKappen(collapseSpace(name), 60);
    if (name.empty()) name = "Anlage (Entwurf)";
    auto key = tx.queryOpt("SELECT COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE `id` = ?", {erster.konto});
    std::string reportKey = key ? key->get<std::string>(0) : "";
    // An account that is missing or has no report key falls back to this one, so the column is not
    // left empty.
    if (reportKey.empty()) reportKey = "fixed_equipment";
    netto = money::Round2(netto);
    // The acquisition booking is linked through the asset; its text and
    // source stay as posted.
    const int64_t anlage =
        tx.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
                "`useful_life_years`, `depreciation_method`, `current_book_value`, `status`, `betrieb_id`, `report_key`, "
                "`account_id`, `supplier`, `supplier_contact_id`, `linked_incoming_invoice_id`, "
                "`acquisition_booking_id`) VALUES (?, ?, ?, ?, 0, 'linear', ?, 'active', ?, ?, ?, ?, ?, ?, ?)",
                {entwurfsNummer(), name, datum, netto, netto, betrieb, reportKey, erster.konto,
                 lieferant.empty() ? db::Value() : db::Value(lieferant), kontakt > 0 ? db::Value(kontakt) : db::Value(),
                 invoiceID, buchung > 0 ? db::Value(buchung) : db::Value()})
            .lastInsertId;
    // Marks the items in the same transaction as the insert. This is what makes a later call skip
    // them, as it reads only items without a created asset.
    for (const auto* p : e)
      tx.exec("UPDATE `incoming_invoice_items` SET `created_asset_id` = ? WHERE `id` = ?", {anlage, p->id});
    ++angelegt;
  }
  tx.commit();
  return " " + std::to_string(angelegt) + " Anlage" + (angelegt == 1 ? "" : "n") +
         " als Entwurf in der Inventarverwaltung angelegt.";
}

// Asks three sources in turn: contacts, suppliers typed into assets, and vendor names of invoices.
// They give at most 10, 8 and 8 hits, and doubles are removed at the end.
std::vector<AssetSupplierSearchItem> AssetSupplierSearch(const db::DB& db, const std::string& term,
                                                          const Betriebsauswahl& erlaubt) {
  std::vector<AssetSupplierSearchItem> out;
  // Counts characters, not bytes, so a single umlaut is still too short.
  if (runeCount(term) < 2) return out;
  // LIKE in both engines folds the case of umlauts only by collation;
  // the search text is matched in SQL, bounded per part.
  std::string muster = "%";
  for (char c : term) {
    // Wildcards in the input are escaped and match literally: "50%" becomes the pattern "%50\%%".
    if (c == '%' || c == '_' || c == '\\') muster += '\\';
    muster += c;
  }
  muster += "%";
  const bool maria = db.isMariaDB();
  // MariaDB takes the backslash as escape character by default; for the other engine the clause
  // has to name it.
  const std::string wie = maria ? " LIKE ?" : " LIKE ? ESCAPE '\\'";
  // Runs one part of the search and hands each row to the callback. A failure in one part ends the
  // whole search with an error instead of a shorter list.
  auto teil = [&](const std::string& sql, const db::Params& p, const std::function<void(const db::Row&)>& f) {
    try {
      for (const auto& r : db.query(sql, p)) f(r);
    } catch (const std::exception& e) {
      throw Error(std::string("Lieferantensuche fehlgeschlagen: ") + e.what(), std::current_exception());
    }
  };
  // MariaDB by default reads || as a logical OR, so the name has to be joined with CONCAT there.
  const std::string person = maria ? "TRIM(CONCAT(`first_name`, ' ', `last_name`))"
                                   : "TRIM(`first_name` || ' ' || `last_name`)";
  // Three comparisons need the pattern three times. Contacts with a creditor number sort first, so
  // they are the last to be cut off by the limit of 10.
  teil("SELECT `id`, TRIM(COALESCE(`company`, '')), " + person + ", COALESCE(`creditor_number`, '') FROM `contacts` "
           "WHERE `is_active` = 1 AND (LOWER(COALESCE(`company`, ''))" + wie + " OR LOWER(" + person + ")" + wie +
           " OR LOWER(COALESCE(`creditor_number`, ''))" + wie +
           ") ORDER BY CASE WHEN COALESCE(`creditor_number`, '') <> '' THEN 0 ELSE 1 END, `company`, `last_name` LIMIT 10",
       {toLower(muster), toLower(muster), toLower(muster)}, [&](const db::Row& r) {
         std::string label = r.get<std::string>(1);
         if (label.empty()) label = r.get<std::string>(2);
         // A contact with neither company nor person name has nothing to show and is skipped.
         if (label.empty()) return;
         const std::string nr = r.get<std::string>(3);
         out.push_back({label, nr.empty() ? "Kontakt" : "Kreditor " + nr, r.get<int64_t>(0)});
       });
  // The id 0 marks a bare name without a contact behind it; the same holds for the vendor names
  // below.
  teil("SELECT DISTINCT `supplier` FROM `assets` WHERE `supplier` IS NOT NULL AND `supplier` <> '' AND " +
           anlagendetail::betriebBedingung("`betrieb_id`", erlaubt) + " AND `supplier`" + wie +
           " ORDER BY `supplier` LIMIT 8",
       {muster}, [&](const db::Row& r) { out.push_back({r.get<std::string>(0), "Lieferant", 0}); });
  teil("SELECT DISTINCT `vendor_name` FROM `incoming_invoices` WHERE `vendor_name` IS NOT NULL AND `vendor_name` <> '' "
       "AND " + anlagendetail::betriebBedingung("`betrieb_id`", erlaubt) + " AND `vendor_name`" + wie +
           " ORDER BY `vendor_name` LIMIT 8",
       {muster}, [&](const db::Row& r) { out.push_back({r.get<std::string>(0), "Kreditor", 0}); });
  // Keeps the first of several equal hits. A name found in both assets and invoices has the id 0
  // twice and appears once, as "Lieferant". A contact of the same name has its own id and stays a
  // separate entry.
  std::vector<AssetSupplierSearchItem> eindeutig;
  for (auto& e : out)
    if (std::none_of(eindeutig.begin(), eindeutig.end(),
                     [&](const auto& x) { return x.Label == e.Label && x.ContactID == e.ContactID; }))
      eindeutig.push_back(std::move(e));
  return eindeutig;
}

// Returns the 20 newest invoices of a contact within the permitted units. The id 0 from a bare
// name in the search gives an empty list without a query.
std::vector<AssetSupplierInvoiceItem> AssetSupplierInvoices(const db::DB& db, int64_t contactID,
                                                            const Betriebsauswahl& erlaubt) {
  std::vector<AssetSupplierInvoiceItem> out;
  if (contactID <= 0) return out;
  for (const auto& r : db.query("SELECT `id`, COALESCE(`invoice_number`, ''), `invoice_date`, `total_net`, `total_gross` "
                                "FROM `incoming_invoices` WHERE `contact_id` = ? AND " +
                                    anlagendetail::betriebBedingung("`betrieb_id`", erlaubt) +
                                    " ORDER BY `invoice_date` DESC, `id` DESC LIMIT 20",
                                {contactID})) {
    AssetSupplierInvoiceItem i;
    i.ID = r.get<int64_t>(0);
    i.Number = r.get<std::string>(1);
    if (i.Number.empty()) i.Number = "#" + std::to_string(i.ID);
    i.Date = fmtDateDE(ersteZeichen(normalizeDate(r.at(2)), 10));
    i.Net = money::Round2(r.get<double>(3));
    i.Gross = money::Round2(r.get<double>(4));
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace kh::finance
