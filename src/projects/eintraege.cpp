// Project entries and the key figures of a project.
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "money/money.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

namespace {

// The order of these columns is a contract with scanEntry, which reads them by index from 0 to 37:
// add new ones at the end and extend both. The text stops before WHERE so that callers can append
// their own condition, using the aliases e and d. The joins are LEFT JOINs to keep entries without
// rate, variant, document or employee. documents is joined twice, as d for the document that bills
// the entry and as od for the offer it came from.
const char* const kEintragSpalten =
    "SELECT e.`id`, e.`project_id`, e.`entry_type`, e.`is_travel`, e.`entry_date`, e.`title`, e.`description`, "
    "e.`quantity`, e.`unit_code`, e.`rate_id`, r.`name`, e.`unit_price`, e.`amount`, e.`cost_amount`, e.`tax_rate`, "
    "e.`variant_id`, pv.`sku`, e.`delivery_date`, e.`billable`, e.`billed`, e.`billed_document_id`, "
    "d.`document_number`, e.`receipt_path`, e.`receipt_name`, e.`source_offer_id`, e.`source_delivery_note_id`, "
    "e.`source_credit_note_id`, od.`subtotal_net`, e.`created_by`, "
    "COALESCE(NULLIF(TRIM(u.`display_name`), ''), u.`username`), COALESCE(d.`is_locked`, 0), e.`employee_id`, "
    "em.`name`, e.`start_time`, e.`end_time`, COALESCE(e.`break_minutes`, 0), e.`approved_at`, "
    "CASE WHEN EXISTS (SELECT 1 FROM `project_measurements` pm WHERE pm.`project_entry_id` = e.`id`) THEN 1 ELSE 0 END "
    "FROM `erp_project_entries` e LEFT JOIN `erp_project_rates` r ON r.`id` = e.`rate_id` "
    "LEFT JOIN `product_variants` pv ON pv.`id` = e.`variant_id` "
    "LEFT JOIN `documents` d ON d.`id` = e.`billed_document_id` "
    "LEFT JOIN `documents` od ON od.`id` = e.`source_offer_id` "
    "LEFT JOIN `users` u ON u.`id` = e.`created_by` "
    "LEFT JOIN `employees` em ON em.`id` = e.`employee_id`";

// Columns that may be NULL are read with opt and stay empty. Those read with get must have a
// value, which is why the query wraps the lock flag and the break in COALESCE.
Entry scanEntry(const db::Row& r) {
  Entry e;
  e.ID = r.get<int64_t>(0);
  e.ProjectID = r.get<int64_t>(1);
  e.EntryType = r.get<std::string>(2);
  e.IsTravel = r.get<int64_t>(3) != 0;
  e.EntryDate = normalizeProjectDate(r.at(4));
  e.Title = r.get<std::string>(5);
  e.Description = r.opt<std::string>(6);
  e.Quantity = r.get<double>(7);
  e.UnitCode = r.get<std::string>(8);
  e.RateID = r.opt<int64_t>(9);
  e.RateName = r.opt<std::string>(10);
  e.UnitPrice = r.get<double>(11);
  e.Amount = r.get<double>(12);
  e.CostAmount = r.get<double>(13);
  e.TaxRate = r.get<double>(14);
  e.VariantID = r.opt<int64_t>(15);
  e.VariantSKU = r.opt<std::string>(16);
  e.DeliveryDate = datumOpt(r.at(17));
  e.Billable = r.get<int64_t>(18) != 0;
  e.Billed = r.get<int64_t>(19) != 0;
  e.BilledDocumentID = r.opt<int64_t>(20);
  e.BilledDocumentNr = r.opt<std::string>(21);
  e.ReceiptPath = r.opt<std::string>(22);
  e.ReceiptName = r.opt<std::string>(23);
  e.SourceOfferID = r.opt<int64_t>(24);
  e.SourceDeliveryNoteID = r.opt<int64_t>(25);
  e.SourceCreditNoteID = r.opt<int64_t>(26);
  e.OfferCurrentNet = r.opt<double>(27);
  e.CreatedByID = r.opt<int64_t>(28);
  e.CreatedByName = r.opt<std::string>(29);
  // False also when there is no billing document at all, so check BilledDocumentID before reading
  // it as "in a draft".
  e.BilledDocumentLocked = r.get<int64_t>(30) != 0;
  e.EmployeeID = r.opt<int64_t>(31);
  e.EmployeeName = r.opt<std::string>(32);
  e.StartTime = r.opt<std::string>(33);
  e.EndTime = r.opt<std::string>(34);
  e.BreakMinutes = r.get<int64_t>(35);
  std::string f = normalizeDateTime(r.at(36));
  if (!f.empty()) e.ApprovedAt = f;
  e.AusAufmass = r.get<int64_t>(37) == 1;
  return e;
}

// Lets through just the four types a user can enter. Rows of type "offer" and "credit_note" also
// occur in the table, but cannot be written through the create and update methods that call this
// check.
void eintragPruefen(const EntryInput& in) {
  if (in.Title.empty()) throw Invalid("bitte eine Bezeichnung angeben");
  if (in.EntryType != "time" && in.EntryType != "material" && in.EntryType != "expense" && in.EntryType != "income")
    throw Invalid("ungültiger Eintragstyp");
  if (!validISODate(in.EntryDate)) throw Invalid("bitte ein gültiges Datum angeben");
}

// The quantity actually used together with the two totals derived from it, so that all three are
// stored consistently.
struct Betraege {
  double menge, betrag, kosten;
};
Betraege betraege(const EntryInput& in) {
  // A quantity of zero or less counts as 1: an input of 0 at a price of 85.00 is stored as
  // quantity 1 and amount 85.00. With 1.5 at price 60 and unit cost 40 the result is amount 90.00
  // and cost 60.00.
  double menge = in.Quantity > 0 ? in.Quantity : 1;
  return {menge, RoundN(menge * in.UnitPrice, 2), RoundN(in.UnitCost * menge, 2)};
}

}  // namespace

// Builds the condition piece by piece. Each piece with a placeholder must add its parameters at
// the same moment, since the order in p has to follow the order of the question marks in w. Empty
// or unknown filter values add no condition and so widen the result instead of failing.
std::vector<Entry> Repository::ListEntriesFiltered(int64_t projectID, const EntryFilter& f) const {
  std::string w = " WHERE e.`project_id` = ?";
  db::Params p{projectID};
  if (!f.UserIDs.empty()) {
    w += " AND e.`created_by` IN (" + db::inListe(f.UserIDs, p) + ")";
  }
  std::string s = trim(f.Search);
  if (!s.empty()) {
    w += " AND (e.`title` LIKE ? OR e.`description` LIKE ?)";
    p.push_back("%" + s + "%");
    p.push_back("%" + s + "%");
  }
  // Travel is a group of its own: a travel entry stored as "time" is found under "travel" and not
  // under "time".
  if (f.Type == "travel") {
    w += " AND e.`is_travel` = 1";
  } else if (f.Type == "time" || f.Type == "material" || f.Type == "expense" || f.Type == "income" ||
             f.Type == "offer") {
    w += " AND e.`entry_type` = ? AND e.`is_travel` = 0";
    p.push_back(f.Type);
  }
  // An entry whose billing document is not yet locked counts as draft even if its billed flag is
  // set, and "billed" therefore excludes it. An entry with billed = 1 appears under "billed" once
  // its document is locked, or if no document is found. Income has its own status and is kept out
  // of "open" and "not_billable".
  if (f.Status == "open")
    w += " AND e.`billed` = 0 AND e.`billable` = 1 AND e.`entry_type` <> 'income' AND " + nichtReserviertBedingung("e.");
  else if (f.Status == "draft")
    w += " AND (d.`id` IS NOT NULL AND COALESCE(d.`is_locked`, 0) = 0) AND e.`entry_type` <> 'credit_note'";
  else if (f.Status == "billed")
    w += " AND e.`billed` = 1 AND NOT (d.`id` IS NOT NULL AND COALESCE(d.`is_locked`, 0) = 0)";
  else if (f.Status == "income")
    w += " AND e.`entry_type` = 'income'";
  else if (f.Status == "not_billable")
    w += " AND e.`billed` = 0 AND e.`billable` = 0 AND e.`entry_type` <> 'income'";
  // Both bounds are inclusive, and a date that is not valid ISO is ignored. Comparing with the
  // column works because ISO dates sort in calendar order.
  if (validISODate(f.From)) {
    w += " AND e.`entry_date` >= ?";
    p.push_back(f.From);
  }
  if (validISODate(f.To)) {
    w += " AND e.`entry_date` <= ?";
    p.push_back(f.To);
  }
  db::Rows rows;
  try {
    // The id settles the order of entries of the same day, with the newest first.
    rows = DB.query(std::string(kEintragSpalten) + w + " ORDER BY e.`entry_date` DESC, e.`id` DESC", p);
  } catch (const std::exception&) {
    rethrowWrapped("Einträge konnten nicht geladen werden");
  }
  std::vector<Entry> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Entry e = scanEntry(r);
    // An offer not yet billed shows the present net total of its source document: stored with 1000
    // and since changed to 1200, it is listed with 1200. This changes just the returned object,
    // not the row. Once billed, the stored amount stands.
    if (e.EntryType == "offer" && !e.Billed && e.OfferCurrentNet) e.UnitPrice = e.Amount = *e.OfferCurrentNet;
    out.push_back(std::move(e));
  }
  return out;
}

// Returns the stored figures. Unlike the list, it does not replace the amount of an open offer
// with the current total of the offer.
Entry Repository::GetEntry(int64_t id) const {
  return scanEntry(DB.queryRow(std::string(kEintragSpalten) + " WHERE e.`id` = ?", {id}));
}

// If several travel entries hang on the same entry, the one with the lowest id is returned;
// without one the result is empty.
std::optional<TravelChild> Repository::TravelChildOf(int64_t entryID) const {
  std::optional<db::Row> k;
  try {
    k = DB.queryOpt("SELECT `id`, `title`, `entry_date`, `amount`, `billed` FROM `erp_project_entries` "
                    "WHERE `parent_entry_id` = ? AND `is_travel` = 1 ORDER BY `id` LIMIT 1",
                    {entryID});
  } catch (const std::exception&) {
    rethrowWrapped("Anfahrt der Position konnte nicht geladen werden");
  }
  if (!k) return std::nullopt;
  return TravelChild{.ID = k->get<int64_t>(0),
                     .Title = k->get<std::string>(1),
                     .EntryDate = normalizeProjectDate(k->at(2)),
                     .Amount = k->get<double>(3),
                     .Billed = k->get<int64_t>(4) == 1};
}

// Works inside the caller's transaction and leaves the commit to the caller. It checks the input
// itself because it can be called without CreateEntry.
int64_t Repository::CreateEntryTx(db::Session& tx, int64_t projectID, int64_t userID, const EntryInput& in) const {
  eintragPruefen(in);
  Betraege b = betraege(in);
  try {
    // The values must stay in the order of the column list. The billed flag is not among them and
    // is left to the default of the table.
    return tx
        .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `is_travel`, `parent_entry_id`, "
              "`entry_date`, `title`, `description`, `quantity`, `unit_code`, `rate_id`, `unit_price`, `amount`, "
              "`cost_amount`, `tax_rate`, `variant_id`, `delivery_date`, `billable`, `created_by`, `employee_id`, "
              "`start_time`, `end_time`, `break_minutes`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?, ?)",
              {projectID, in.EntryType, in.IsTravel ? 1 : 0, idOderNull(in.ParentEntryID), in.EntryDate, in.Title,
               textOderNull(in.Description), b.menge, in.UnitCode, idOderNull(in.RateID), in.UnitPrice, b.betrag,
               b.kosten, in.TaxRate, idOderNull(in.VariantID), textOderNull(in.DeliveryDate), in.Billable ? 1 : 0,
               idOderNull(userID), idOderNull(in.EmployeeID), textOderNull(in.StartTime), textOderNull(in.EndTime),
               in.BreakMinutes})
        .lastInsertId;
  } catch (const std::exception& e) {
    // Transient errors pass through unwrapped, so that the retry around the transaction can still
    // recognise them. Wrapped, they would look like a final failure.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Eintrag konnte nicht angelegt werden");
  }
}

int64_t Repository::CreateEntry(int64_t projectID, int64_t userID, const EntryInput& in) const {
  // Checked here as well, so that bad input is refused before a transaction is opened.
  eintragPruefen(in);
  // The transaction begins inside the lambda, so a repeated attempt runs in a new one and does the
  // insert again from the start.
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    int64_t id = CreateEntryTx(tx, projectID, userID, in);
    tx.commit();
    return id;
  });
}

// Overwrites all the listed columns, so an optional value left empty in the input clears what was
// stored. Callers must pass the complete entry. Project, parent entry, creator, billing state and
// receipt stay as they are, and ParentEntryID of the input has no effect here. An unknown id
// matches no row and raises no error at this point.
void Repository::UpdateEntryTx(db::Session& q, int64_t id, const EntryInput& in) const {
  eintragPruefen(in);
  Betraege b = betraege(in);
  try {
    q.exec("UPDATE `erp_project_entries` SET `entry_type` = ?, `is_travel` = ?, `entry_date` = ?, `title` = ?, "
           "`description` = ?, `quantity` = ?, `unit_code` = ?, `rate_id` = ?, `unit_price` = ?, `amount` = ?, "
           "`cost_amount` = ?, `tax_rate` = ?, `variant_id` = ?, `delivery_date` = ?, `billable` = ?, "
           "`employee_id` = ?, `start_time` = ?, `end_time` = ?, `break_minutes` = ? WHERE `id` = ?",
           {in.EntryType, in.IsTravel ? 1 : 0, in.EntryDate, in.Title, textOderNull(in.Description), b.menge,
            in.UnitCode, idOderNull(in.RateID), in.UnitPrice, b.betrag, b.kosten, in.TaxRate, idOderNull(in.VariantID),
            textOderNull(in.DeliveryDate), in.Billable ? 1 : 0, idOderNull(in.EmployeeID), textOderNull(in.StartTime),
            textOderNull(in.EndTime), in.BreakMinutes, id});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Eintrag konnte nicht aktualisiert werden");
  }
}

void Repository::UpdateEntry(int64_t id, const EntryInput& in) const {
  eintragPruefen(in);
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    UpdateEntryTx(tx, id, in);
    tx.commit();
  });
}

void Repository::DeleteEntry(int64_t id) const {
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    DeleteEntryTx(tx, id);
    tx.commit();
  });
}

void Repository::DeleteEntryTx(db::Session& tx, int64_t id) const {
  try {
    // Detaches the children before the parent goes, so none is left pointing to a deleted row. If
    // entry 7 has the travel entry 8, deleting 7 keeps 8 as an entry without a parent.
    tx.exec("UPDATE `erp_project_entries` SET `parent_entry_id` = NULL WHERE `parent_entry_id` = ?", {id});
    tx.exec("DELETE FROM `erp_project_entries` WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Eintrag konnte nicht gelöscht werden");
  }
}

// Asks through the caller's session and so also sees changes that transaction has not committed
// yet, which TravelChildOf, reading through DB, is not meant for.
bool Repository::HasTravelChildTx(db::Session& tx, int64_t entryID) const {
  try {
    return tx
        .queryOpt("SELECT `id` FROM `erp_project_entries` WHERE `parent_entry_id` = ? AND `is_travel` = 1 LIMIT 1",
                  {entryID})
        .has_value();
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Anfahrt der Position konnte nicht geprüft werden");
  }
}

// Goes past eintragPruefen and betraege, so the caller has to supply a title, an ISO date and a
// rounded net amount. With quantity 1 the net serves as unit price, amount and cost alike. Since
// the entry is not billable, it raises the costs in Summary without adding to the open amount.
int64_t Repository::CreateExpenseEntryFromIncomingInvoice(int64_t projectID, const std::string& title,
                                                          const std::string& date, int64_t userID, double net,
                                                          double vatRate) const {
  try {
    return DB
        .exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `description`, "
              "`quantity`, `unit_code`, `unit_price`, `amount`, `cost_amount`, `tax_rate`, `billable`, `billed`, "
              "`created_by`) VALUES (?, 'expense', ?, ?, 'Automatisch aus Eingangsrechnung übernommen.', 1, 'C62', ?, "
              "?, ?, ?, 0, 0, ?)",
              {projectID, date, title, net, net, net, vatRate, idOderNull(userID)})
        .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Kosten-Position konnte nicht angelegt werden");
  }
}

// BudgetPct arrives from Summary as a whole number, so 79.6 percent has already become 80 and
// gives "warn". Exactly 100 still gives "warn", and 101 gives "over". Without a budget there is no
// warning.
std::string ProjectSummary::BudgetWarnung() const {
  if (BudgetNet > 0 && BudgetPct > 100) return "over";
  if (BudgetNet > 0 && BudgetPct >= 80) return "warn";
  return "";
}

// Per diems belong to a project through their appointment. If they cannot be read, the error is
// logged and 0 returned, so the summary still appears, with costs lower by that part.
double Repository::Verpflegungskosten(int64_t projectID) const {
  try {
    auto r = DB.queryRow(
        "SELECT COALESCE(SUM(pd.`amount`), 0) FROM `betrieb_per_diems` pd JOIN `erp_appointments` a ON a.`id` = "
        "pd.`appointment_id` WHERE a.`project_id` = ?",
        {projectID});
    return RoundN(r.get<double>(0), 2);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Verpflegungskosten des Projekts lesen: ") + e.what());
    return 0;
  }
}

// Adds up the entries in one pass, then brings in the invoiced total, per diems and plan figures
// from separate queries. An error while reading the entries reaches the caller, whereas missing
// plan figures just leave their fields at the defaults.
ProjectSummary Repository::Summary(int64_t projectID) const {
  ProjectSummary s;
  auto rows = DB.query(
      "SELECT e.`entry_type`, e.`is_travel`, e.`billable`, e.`billed`, e.`quantity`, e.`unit_code`, e.`amount`, "
      "e.`cost_amount`, od.`subtotal_net`, CASE WHEN bd.`id` IS NOT NULL AND COALESCE(bd.`is_locked`, 0) = 0 THEN 1 "
      "ELSE 0 END, " +
          std::string(kRechnungswert) +
          " FROM `erp_project_entries` e LEFT JOIN `documents` od ON od.`id` = e.`source_offer_id` "
          "LEFT JOIN `documents` bd ON bd.`id` = e.`billed_document_id` WHERE e.`project_id` = ?",
      {projectID});
  // An offer taken over is what the job is to bring, not what it has used:
  // open offers count as open for billing but not towards the budget.
  double offeneAngebote = 0;
  double kosten = 0;
  for (const auto& r : rows) {
    const std::string typ = r.get<std::string>(0);
    const bool reise = r.get<int64_t>(1) != 0, abrechenbar = r.get<int64_t>(2) != 0, berechnet = r.get<int64_t>(3) != 0;
    const double menge = r.get<double>(4);
    const std::string einheit = r.get<std::string>(5);
    double betrag = r.get<double>(6);
    // Same rule as in ListEntriesFiltered, so the list and the summary show the same value for an
    // open offer.
    if (typ == "offer" && !berechnet && !r.at(8).isNull()) betrag = r.get<double>(8);
    const bool entwurf = r.get<int64_t>(9) != 0;
    // Billed or in a draft: the figure is what the invoice lines say.
    if ((entwurf || berechnet) && typ != "credit_note" && typ != "income" && !r.at(10).isNull())
      betrag = r.get<double>(10);
    s.Entries++;
    // Time in another unit still adds to TimeNet but not to the hours. Travel time adds to
    // neither.
    if (typ == "time" && !reise && einheit == "HUR") s.TotalHours += menge;
    if (typ == "time" && !reise)
      s.TimeNet += betrag;
    else if (typ == "material")
      s.MaterialNet += betrag;
    if (einheit == "KMT") s.TotalKM += menge;
    // Comes before the credit note branch leaves the loop, so the cost of a credit note entry is
    // counted too.
    kosten += r.get<double>(7);
    // A credit note counts as the document it is, below.
    if (typ == "income")
      s.Income += betrag;
    else if (typ == "credit_note")
      continue;
    else if (abrechenbar) {
      // The draft is tested first, as an entry can be flagged billed while its document is still
      // unlocked. Entries in locked documents are added to nothing here, because BilledNet is
      // taken from the invoices below and would otherwise count them twice.
      if (entwurf) {
        s.InDraftNet += betrag;
      } else if (!berechnet) {
        s.BillableOpenNet += betrag;
        if (typ == "offer") offeneAngebote += betrag;
      }
    }
  }
  // Billed is what the finalised invoices of the project say, whatever
  // entries they billed: a lump sum too.
  s.BilledNet = AbgerechnetNetto(DB, projectID);
  s.PerDiemCosts = Verpflegungskosten(projectID);
  s.Costs = RoundN(kosten + s.PerDiemCosts, 2);
  // Both stay empty if the project is missing or the query fails; the percentages are then not
  // calculated.
  std::optional<double> geplant, budget;
  try {
    if (auto r = DB.queryOpt("SELECT `planned_hours`, `budget` FROM `erp_projects` WHERE `id` = ?", {projectID})) {
      geplant = r->opt<double>(0);
      budget = r->opt<double>(1);
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Planstunden und Budget des Projekts lesen: ") + e.what());
  }
  // The test for more than zero also guards the division. 30 hours of 40 planned give 75.
  if (geplant && *geplant > 0) {
    s.PlannedHours = *geplant;
    s.HoursPct = RoundN(s.TotalHours / *geplant * 100, 0);
  }
  // Rounded before they enter the budget and the result, so those totals agree with the parts
  // shown beside them.
  s.InDraftNet = RoundN(s.InDraftNet, 2);
  s.BilledNet = RoundN(s.BilledNet, 2);
  s.BillableOpenNet = RoundN(s.BillableOpenNet, 2);
  if (budget && *budget > 0) {
    s.BudgetNet = *budget;
    // With 1000 in draft, 3000 billed and 2500 open, of which 2000 are open offers, 4500 is used.
    // Against a budget of 5000 that is 90 percent, which BudgetWarnung reports as "warn".
    s.BudgetUsedNet = RoundN(s.InDraftNet + s.BilledNet + s.BillableOpenNet - offeneAngebote, 2);
    s.BudgetPct = RoundN(s.BudgetUsedNet / *budget * 100, 0);
  }
  s.MaterialNet = RoundN(s.MaterialNet, 2);
  s.TimeNet = RoundN(s.TimeNet, 2);
  // Counts just income and finalised invoices against the costs; drafts and open amounts do not
  // improve the result. Income 200, billed 3000 and costs 1800 give 1400.
  s.Result = RoundN(s.Income + s.BilledNet - s.Costs, 2);
  return s;
}

}  // namespace kh::projects
