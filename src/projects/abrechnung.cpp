// Billing of project entries: which entries are open, taking them for an
// invoice under a row lock, reserving and marking them, and what keeps a
// project from being deleted.
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/standardsaetze.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "money/money.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

namespace {

// Builds the WHERE text for open entries and appends its values to `p` in the order of the
// placeholders: first the project, then the ids. The caller must therefore place the text where no
// later value is already in `p`. Income is never billed, so it drops out here. An empty `ids`
// means every open entry of the project, not none.
std::string offenBedingung(int64_t projectID, const std::vector<int64_t>& ids, db::Params& p) {
  std::string w = "`project_id` = ? AND `billable` = 1 AND `billed` = 0 AND `entry_type` <> 'income' AND " +
                  nichtReserviertBedingung("");
  p.push_back(projectID);
  if (!ids.empty()) {
    w += " AND `id` IN (" + db::inListe(ids, p) + ")";
  }
  return w;
}

}  // namespace

// `alias` carries its own dot ("rd." style) or is empty. A reservation holds only while its
// document row exists, so deleting a draft frees its entries without touching them. With an empty
// alias the column inside the subquery reaches the outer table only as long as `documents` has no
// column of that name.
std::string nichtReserviertBedingung(const std::string& alias) {
  return "(" + alias + "`billed_document_id` IS NULL OR NOT EXISTS (SELECT 1 FROM `documents` rd WHERE rd.`id` = " +
         alias + "`billed_document_id`))";
}

// Pairs each line of an offer entry with material entries of the same project that cover the same
// work. Three queries share columns, joins and the match and differ in which side is still open;
// their results are appended one after the other, so the sorting holds within each query only.
std::vector<Doppelerfassung> Doppelerfassungen(const db::DB& db, int64_t projectID, const std::vector<int64_t>& ids) {
  // The placeholder itself is passed as alias, so `fuer` later fills it in throughout the reused
  // condition as well.
  const std::string offen = " AND %1.`billable` = 1 AND %1.`billed` = 0 AND " + nichtReserviertBedingung("%1.");
  auto fuer = [&](const std::string& alias, const std::string& vorlage) {
    std::string t = vorlage;
    // The search restarts at the front after each replacement and ends only because no alias
    // contains "%1".
    for (size_t i; (i = t.find("%1")) != std::string::npos;) t.replace(i, 2, alias);
    return t;
  };
  // Billed on a finalised invoice or reserved by a draft of the project
  // (never a cancelled one): its billing document and that document's
  // number as column bd.
  const std::string abgerechnet =
      " AND %1.`billable` = 1 AND %1.`billed_document_id` IS NOT NULL AND bd.`status` <> 'cancelled'";
  // The same work: the offer line's position of the bill of quantities
  // measured in the other entry, or the offer line's article in it.
  const std::string gleich =
      " AND ((di.`gaeb_item_id` IS NOT NULL AND EXISTS (SELECT 1 FROM `project_measurements` pm WHERE "
      "pm.`project_entry_id` = m.`id` AND pm.`gaeb_item_id` = di.`gaeb_item_id`)) OR (COALESCE(di.`variant_id`, 0) > "
      "0 AND di.`variant_id` = m.`variant_id`))";
  // `lesen` reads these columns by index, so the order is fixed. The list ends in a comma because
  // each query adds column 12 itself, the document number or an empty text.
  const std::string spalten =
      "SELECT o.`id`, di.`id`, m.`id`, o.`title`, COALESCE(di.`gaeb_oz`, ''), COALESCE(di.`name`, ''), m.`title`, "
      "COALESCE(di.`unit_code`, ''), di.`quantity`, m.`quantity`, CASE WHEN EXISTS (SELECT 1 FROM "
      "`project_measurements` pm WHERE pm.`project_entry_id` = m.`id`) THEN 1 ELSE 0 END, COALESCE(m.`unit_code`, "
      "''), ";
  // The text ends inside the ON clause of `m`. A condition starting with AND can follow directly,
  // or another JOIN, but never a second ON.
  const std::string quelle =
      " FROM `erp_project_entries` o JOIN `document_items` di ON di.`document_id` = o.`source_offer_id` JOIN "
      "`erp_project_entries` m ON m.`project_id` = o.`project_id` AND m.`entry_type` = 'material'";
  std::vector<Doppelerfassung> out;
  // `art` tells which side is billed: 0 neither, 1 the offer's line, 2 the other entry.
  auto lesen = [&](const std::string& sql, const db::Params& p, int art) {
    for (const auto& r : db.query(sql, p)) {
      Doppelerfassung d;
      d.AngebotEintrag = r.get<int64_t>(0);
      d.AngebotZeile = r.get<int64_t>(1);
      d.AndererEintrag = r.get<int64_t>(2);
      d.AngebotTitel = r.get<std::string>(3);
      const std::string oz = trim(r.get<std::string>(4));
      std::string name = trim(r.get<std::string>(5));
      // A line made from a bill carries its ordinal number in its name too.
      if (!oz.empty() && name.starts_with(oz + " ")) name = trim(name.substr(oz.size() + 1));
      // With ordinal number "01.0010", both "Fliesen verlegen" and "01.0010 Fliesen verlegen" give
      // "01.0010 Fliesen verlegen", so the number never appears twice.
      d.Position = oz.empty() ? name : oz + " " + name;
      d.AndererTitel = r.get<std::string>(6);
      d.Einheit = r.get<std::string>(7);
      d.AngebotMenge = r.get<double>(8);
      d.AndereMenge = r.get<double>(9);
      d.Aufmass = r.get<int64_t>(10) == 1;
      d.AndereEinheit = r.get<std::string>(11);
      d.Abgerechnet = art;
      if (art != 0) d.BelegNummer = r.get<std::string>(12);
      out.push_back(std::move(d));
    }
  };
  const std::string ordnung = " ORDER BY o.`id`, di.`position`, di.`id`, m.`id`";
  {
    // Both open at once.
    db::Params p{projectID};
    std::string nur;
    // When both sides are open, a pair matters only if both entries are selected. The ids are
    // bound twice, once per list, after the project id, which matches the placeholders from left
    // to right.
    if (!ids.empty()) {
      nur += " AND o.`id` IN (" + db::inListe(ids, p) + ")";
      nur += " AND m.`id` IN (" + db::inListe(ids, p) + ")";
    }
    lesen(spalten + "''" + quelle + fuer("m", offen) + " WHERE o.`project_id` = ? AND o.`entry_type` = 'offer'" +
              fuer("o", offen) + gleich + nur + ordnung,
          p, 0);
  }
  {
    // The offer open, the other entry billed or in a draft already.
    db::Params p{projectID};
    std::string nur;
    // Only the offer can be part of the new selection here; the other entry is taken already, so
    // filtering by it would hide the pair.
    if (!ids.empty()) nur += " AND o.`id` IN (" + db::inListe(ids, p) + ")";
    lesen(spalten + "COALESCE(bd.`document_number`, '')" + quelle +
              " JOIN `documents` bd ON bd.`id` = m.`billed_document_id` WHERE o.`project_id` = ? AND o.`entry_type` = "
              "'offer'" +
              fuer("o", offen) + fuer("m", abgerechnet) + gleich + nur + ordnung,
          p, 2);
  }
  {
    // The offer's line billed already, the other entry open.
    db::Params p{projectID};
    std::string nur;
    if (!ids.empty()) nur += " AND m.`id` IN (" + db::inListe(ids, p) + ")";
    // An invoice may carry only some lines of the offer. The EXISTS therefore requires the line
    // itself on the billing document, matched by bill item or article, and by name only when the
    // offer line has neither.
    lesen(spalten + "COALESCE(bd.`document_number`, '')" + quelle + fuer("m", offen) +
              " JOIN `documents` bd ON bd.`id` = o.`billed_document_id` WHERE o.`project_id` = ? AND o.`entry_type` = "
              "'offer'" +
              fuer("o", abgerechnet) +
              " AND EXISTS (SELECT 1 FROM `document_items` x WHERE x.`document_id` = o.`billed_document_id` AND "
              "x.`source_document_id` = o.`source_offer_id` AND (x.`gaeb_item_id` = di.`gaeb_item_id` OR "
              "(COALESCE(di.`variant_id`, 0) > 0 AND x.`variant_id` = di.`variant_id`) OR (di.`gaeb_item_id` IS NULL "
              "AND COALESCE(di.`variant_id`, 0) = 0 AND x.`name` = di.`name`)))" +
              gleich + nur + ordnung,
          p, 1);
  }
  return out;
}

// Takes no lock, so the answer may be outdated at once. The binding selection is the one
// `LockUnbilledEntries` makes with the same condition.
bool HasUnbilledEntries(const db::DB& db, int64_t projectID, const std::vector<int64_t>& ids) {
  db::Params p;
  std::string w = offenBedingung(projectID, ids, p);
  return db.queryOpt("SELECT `id` FROM `erp_project_entries` WHERE " + w + " LIMIT 1", p).has_value();
}

// Finds the net unit price for an entry stored without one; 0 means that none was found. Travel is
// decided first and never falls through to an article or hourly rate, whatever the entry type.
double resolveEntryPriceForBillingTx(db::Session& tx, int64_t projectID, int64_t customerID,
                                     const std::string& entryType, bool isTravel, std::optional<int64_t> variantID,
                                     std::optional<int64_t> rateID, const std::string& entryDate) {
  if (isTravel) {
    auto p = tx.queryOpt("SELECT `travel_cost`, COALESCE(`betrieb_id`, 0) FROM `erp_projects` WHERE `id` = ?",
                         {projectID});
    if (!p) return 0;
    // A positive travel cost on the project wins over the general ranking. Null and 0 both count
    // as not set.
    if (auto tc = p->opt<double>(0); tc && *tc > 0) return *tc;
    // The ranking is looked up for the day of the entry, so without a date there is nothing to ask
    // for.
    if (entryDate.empty()) return 0;
    auto [gefunden, wert] = betriebe::anfahrtNachRangfolgeTx(tx, customerID, p->get<int64_t>(1), entryDate);
    return gefunden ? wert : 0;
  }
  if (entryType == "material" && variantID && *variantID > 0)
    return betriebe::ArtikelNettopreis(tx, *variantID, customerID, projectID).Preis;
  if (entryType == "time" && rateID && *rateID > 0) {
    // The rate must belong to this project and be enabled. A disabled one yields 0, which leaves
    // the entry unpriced rather than billed at a withdrawn rate.
    auto r = tx.queryOpt("SELECT `hourly_rate` FROM `erp_project_rates` WHERE `id` = ? AND `project_id` = ? AND "
                         "COALESCE(`is_disabled`, 0) = 0",
                         {*rateID, projectID});
    return r ? r->get<double>(0) : 0;
  }
  return 0;
}

// Reads the open entries with the dialect's locking clause and fills in missing prices. The locks
// last until `tx` ends, so the caller must reserve or mark the entries in the same transaction;
// otherwise a second billing could pick them up too.
std::vector<BillableEntry> LockUnbilledEntries(db::Session& tx, int64_t projectID, const std::vector<int64_t>& ids) {
  int64_t kunde = 0;
  if (auto k = tx.queryOpt("SELECT COALESCE(`customer_id`, 0) FROM `erp_projects` WHERE `id` = ?", {projectID}))
    kunde = k->get<int64_t>(0);
  db::Params p;
  std::string w = offenBedingung(projectID, ids, p);
  db::Rows rows;
  try {
    rows = tx.query("SELECT `id`, `entry_date`, `title`, `description`, `quantity`, `unit_code`, `unit_price`, "
                    "`amount`, `tax_rate`, `is_travel`, `variant_id`, `entry_type`, `delivery_date`, `rate_id`, "
                    "`source_offer_id`, `source_delivery_note_id` FROM `erp_project_entries` WHERE " +
                        w + " ORDER BY `entry_date`, `id`" + sperre(tx.dialect()),
                    p);
  } catch (const std::exception& e) {
    // Transient errors pass through unchanged so that a retry around the transaction can still
    // recognise them. Wrapped in a message for the user, they would look final.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Positionen konnten nicht geladen werden");
  }
  std::vector<BillableEntry> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    BillableEntry b;
    b.ID = r.get<int64_t>(0);
    b.EntryDate = normalizeProjectDate(r.at(1));
    b.Title = r.get<std::string>(2);
    b.Description = r.opt<std::string>(3);
    b.Quantity = r.get<double>(4);
    b.UnitCode = r.get<std::string>(5);
    b.UnitPrice = r.get<double>(6);
    b.Amount = r.get<double>(7);
    b.TaxRate = r.get<double>(8);
    b.IsTravel = r.get<int64_t>(9) != 0;
    b.VariantID = r.opt<int64_t>(10);
    b.EntryType = r.get<std::string>(11);
    b.DeliveryDate = datumOpt(r.at(12));
    b.RateID = r.opt<int64_t>(13);
    b.SourceOfferID = r.opt<int64_t>(14);
    b.SourceDeliveryNoteID = r.opt<int64_t>(15);
    out.push_back(std::move(b));
  }
  for (auto& b : out) {
    // Exactly 0 stands for a missing price; negative prices are kept as they are.
    if (b.UnitPrice != 0) continue;
    double preis = resolveEntryPriceForBillingTx(tx, projectID, kunde, b.EntryType, b.IsTravel, b.VariantID, b.RateID,
                                                 b.EntryDate);
    // Entries without a price are still returned, with 0, so the caller sees them.
    if (preis == 0) continue;
    b.UnitPrice = preis;
    // A quantity of 0 or less counts as one unit. For example, 2.5 hours at 85 give 212.50, and
    // quantity 0 at 85 gives 85.
    b.Amount = RoundN(preis * (b.Quantity > 0 ? b.Quantity : 1), 2);
    try {
      // The price is also stored, so that project and invoice show the same amount. It shares the
      // caller's transaction and disappears with a rollback.
      tx.exec("UPDATE `erp_project_entries` SET `unit_price` = ?, `amount` = ? WHERE `id` = ? AND `unit_price` = 0",
              {b.UnitPrice, b.Amount, b.ID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Preis der Projektposition konnte nicht korrigiert werden");
    }
  }
  return out;
}

namespace {

// A few statements of up to 200 ids each instead of one per entry.
constexpr size_t kJeAnweisung = 200;

// "?, ?, …" for ids[a .. a+200) and the document id followed by those ids.
std::string idListe(const std::vector<int64_t>& ids, size_t a, int64_t documentID, db::Params& p) {
  // Resets `p` for each batch, which lets the callers reuse one vector. The document id must come
  // first because SET stands before the IN list.
  p.assign(1, documentID);
  // The last batch is shorter: 450 ids give 200, 200 and 50, the last from min(450 - 400, 200).
  const size_t n = a < ids.size() ? std::min(ids.size() - a, kJeAnweisung) : 0;
  return db::inListe(std::span<const int64_t>(ids).subspan(a, n), p);
}

}  // namespace

// A reservation sets only the document id and leaves `billed` at 0. That is what lets the entry
// become open again once the draft is deleted.
void ReserveEntries(db::Session& tx, const std::vector<int64_t>& ids, int64_t documentID) {
  db::Params p;
  for (size_t a = 0; a < ids.size(); a += kJeAnweisung) {
    try {
      // The test for `billed` keeps an entry on the invoice that already billed it; such ids are
      // skipped without an error.
      tx.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` IN (" +
                  idListe(ids, a, documentID, p) + ") AND `billed` = 0",
              p);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Position konnte nicht reserviert werden");
    }
  }
}

// Sets flag and document together, replacing a draft's reservation with the given invoice. Unlike
// `ReserveEntries` it does not test `billed`, so the ids must come from a locked selection. From
// then on the entry stays closed even if the document row disappears.
void MarkEntriesBilled(db::Session& tx, const std::vector<int64_t>& ids, int64_t documentID) {
  db::Params p;
  for (size_t a = 0; a < ids.size(); a += kJeAnweisung) {
    try {
      tx.exec("UPDATE `erp_project_entries` SET `billed` = 1, `billed_document_id` = ? WHERE `id` IN (" +
                  idListe(ids, a, documentID, p) + ")",
              p);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Position konnte nicht als abgerechnet markiert werden");
    }
  }
}

std::pair<int64_t, std::string> Reservierung(const db::DB& db, int64_t entryID) {
  try {
    // The inner join drops entries whose document no longer exists, and `billed` = 0 drops finally
    // billed ones. Both, like an unknown entry, give {0, ""}.
    auto r = db.queryOpt("SELECT d.`id`, COALESCE(d.`document_number`, '') FROM `erp_project_entries` e JOIN "
                         "`documents` d ON d.`id` = e.`billed_document_id` WHERE e.`id` = ? AND e.`billed` = 0",
                         {entryID});
    if (!r) return {0, ""};
    return {r->get<int64_t>(0), r->get<std::string>(1)};
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Reservierung der Projekt-Position " + std::to_string(entryID) + " lesen: " + e.what());
    return {0, ""};
  }
}

// Returns the reason that blocks deletion as text for the user; an empty text means none was
// found.
std::string LoeschSperre(const db::DB& db, int64_t projectID) {
  int64_t eintraege = 0, belege = 0;
  try {
    // Counts billed entries even if their document is gone, and unbilled ones only while the
    // reserving document exists. Credit note entries are left out of the count.
    eintraege = db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` e WHERE e.`project_id` = ? AND "
                            "e.`entry_type` <> 'credit_note' AND (e.`billed` = 1 OR EXISTS (SELECT 1 FROM `documents` "
                            "rd WHERE rd.`id` = e.`billed_document_id`))",
                            {projectID})
                    .get<int64_t>(0);
    belege = db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `project_id` = ? AND COALESCE(`is_provisional`, 0) = 0",
                         {projectID})
                 .get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Löschsperre des Projekts " + std::to_string(projectID) + " lesen: " + e.what());
  }
  // The combined case must come first, since either single test would also match it and hide the
  // other reason.
  if (eintraege > 0 && belege > 0)
    return "Das Projekt hat " + std::to_string(eintraege) +
           " abgerechnete bzw. in einem Entwurf reservierte Position(en), und " + std::to_string(belege) +
           " Beleg(e) sind ihm zugeordnet.";
  if (eintraege > 0)
    return "Das Projekt hat " + std::to_string(eintraege) + " abgerechnete bzw. in einem Entwurf reservierte Position(en).";
  if (belege > 0) return "Dem Projekt sind " + std::to_string(belege) + " Beleg(e) zugeordnet.";
  return "";
}

}  // namespace kh::projects
