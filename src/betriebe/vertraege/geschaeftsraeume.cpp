// The tax figures of a premise and its cost positions and documents.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/vertraege.h"
#include "common/error.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

// Works out the tax figures of a premise from its own fields and keeps its cost positions and
// documents in the database. The figures come from const methods of Premise that need no database
// and return nothing when a precondition is missing. Whether a position is booked is derived from
// the state of its booking: this condition answers it inside the SELECTs, and positionGebuchtTx
// answers it with row locks before a change. Both must test the same columns, or lists and changes
// would disagree. The condition relies on the cost table having the alias c.
const char* const kPositionGebucht =
    "(c.`booking_id` IS NOT NULL AND EXISTS (SELECT 1 FROM `bookings` pb WHERE pb.`id` = c.`booking_id` AND "
    "COALESCE(pb.`is_cancelled`, 0) = 0 AND COALESCE(pb.`is_storno`, 0) = 0 AND COALESCE(pb.`cancel_booking_id`, 0) = 0))";

namespace {

// NULL and a value that normalizeDate turns into an empty string both come back as no date.
std::optional<std::string> raumDatum(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  std::string d = finance::normalizeDate(v);
  if (d.empty()) return std::nullopt;
  return d;
}

// Unlike raumDatum, this keeps an empty string as a present value; only NULL becomes nullopt.
std::optional<std::string> raumText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

std::optional<int64_t> raumID(const db::Row& r, size_t i) { return r.opt<int64_t>(i); }

// The way back into the database: empty text becomes NULL, so that an expression like
// COALESCE(`due_date`, `valid_from`) can fall through to its second column.
db::Value raumWert(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// Only MariaDB gets the locking clause; SQLite has no FOR UPDATE and would reject the statement.
std::string raumSperre(db::Session& q) { return q.dialect() == db::kMariaDB ? " FOR UPDATE" : ""; }

}  // namespace

// The result has three states: nullopt when there is no such position, false when it is open, true
// when its booking stands. With a betriebID above 0, a position of another betrieb counts as not
// found; with 0 or less the betrieb is not compared. The locks last until the transaction ends, so
// the change that depends on the answer belongs in the same transaction.
std::optional<bool> positionGebuchtTx(db::Tx& tx, int64_t costID, int64_t betriebID) {
  // Locking reads only: on MariaDB a plain read (or a subquery of a
  // locking one) would see the snapshot from before a booking that
  // committed while this transaction waited for the row.
  auto r = tx.queryOpt("SELECT `booking_id` FROM `betrieb_premise_costs` WHERE `id` = ?" +
                           std::string(betriebID > 0 ? " AND `betrieb_id` = ?" : "") + raumSperre(tx),
                       betriebID > 0 ? db::Params{costID, betriebID} : db::Params{costID});
  if (!r) return std::nullopt;
  if (r->at(0).isNull()) return false;
  // A booking that was deleted, cancelled or reversed yields no row here, so the position is open
  // again although its `booking_id` is still filled.
  return tx
      .queryOpt("SELECT `id` FROM `bookings` WHERE `id` = ? AND COALESCE(`is_cancelled`, 0) = 0 AND "
                "COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0" +
                    raumSperre(tx),
                {r->get<int64_t>(0)})
      .has_value();
}

namespace {

// The booking id is shown only while the booking stands.
const std::string kKostenSelect =
    std::string("SELECT c.`id`, c.`betrieb_id`, c.`premise_id`, c.`cost_type`, c.`direction`, c.`label`, "
                "c.`valid_from`, c.`valid_to`, c.`due_date`, c.`amount_net`, c.`vat_rate`, c.`vat_rate_key`, "
                "c.`period_from`, c.`period_to`, c.`document_id`, CASE WHEN ") +
    kPositionGebucht +
    " THEN c.`booking_id` END, c.`notes`, COALESCE(p.`name`, '') FROM `betrieb_premise_costs` c LEFT JOIN "
    "`betrieb_premises` p ON p.`id` = c.`premise_id`";

// Reads by column number, so the order must match kKostenSelect exactly; a column added in the
// middle of the SELECT shifts every index after it. Column 17 can be read as a plain string
// because the SELECT turns the NULL of an unmatched LEFT JOIN into ''.
PremiseCost scanKosten(const db::Row& r) {
  PremiseCost c;
  c.ID = r.get<int64_t>(0);
  c.BetriebID = r.get<int64_t>(1);
  c.PremiseID = r.get<int64_t>(2);
  c.CostType = r.get<std::string>(3);
  c.Direction = r.get<std::string>(4);
  c.Label = raumText(r.at(5));
  c.ValidFrom = raumDatum(r.at(6));
  c.ValidTo = raumDatum(r.at(7));
  c.DueDate = raumDatum(r.at(8));
  c.AmountNet = r.get<double>(9);
  c.VatRate = r.get<double>(10);
  c.VatRateKey = r.get<std::string>(11);
  c.PeriodFrom = raumDatum(r.at(12));
  c.PeriodTo = raumDatum(r.at(13));
  c.DocumentID = raumID(r, 14);
  c.BookingID = raumID(r, 15);
  c.Notes = raumText(r.at(16));
  c.PremiseName = r.get<std::string>(17);
  return c;
}

const char* const kDokumentSelect =
    "SELECT d.`id`, d.`betrieb_id`, d.`premise_id`, COALESCE(p.`name`, ''), d.`doc_type`, d.`title`, d.`doc_date`, "
    "d.`file_path`, d.`file_name`, d.`file_size`, d.`notes`, d.`uploaded_by`, d.`created_at` FROM "
    "`betrieb_premise_documents` d LEFT JOIN `betrieb_premises` p ON p.`id` = d.`premise_id`";

// Tied to the column order of kDokumentSelect in the same way. The document date is passed on as
// stored, without the normalising that the dates of cost positions get.
PremiseDocument scanDokument(const db::Row& r) {
  PremiseDocument d;
  d.ID = r.get<int64_t>(0);
  d.BetriebID = r.get<int64_t>(1);
  d.PremiseID = r.get<int64_t>(2);
  d.PremiseName = r.get<std::string>(3);
  d.DocType = r.get<std::string>(4);
  d.Title = r.get<std::string>(5);
  d.DocDate = raumText(r.at(6));
  d.FilePath = r.get<std::string>(7);
  d.FileName = r.get<std::string>(8);
  d.FileSize = r.get<int64_t>(9);
  d.Notes = raumText(r.at(10));
  d.UploadedBy = raumID(r, 11);
  d.CreatedAt = r.at(12).asString();
  return d;
}

}  // namespace

// Areas that are not set go in as 0. The namespace must be written out, because inside the class
// the plain name finds this method and hides the free function.
double Premise::DeductibleShare() const {
  return betriebe::DeductibleShare(DeductionMethod, IstHomeOffice(), ActivityCenter, PrivateUsePct,
                                   TotalSqm.value_or(0), BusinessSqm.value_or(0));
}

// Example: a building cost of 300,000 at 2 percent gives 6,000 a year; with a deductible share of
// 0.25 the business part is 1,500. Only the building cost counts here, not the land.
std::optional<Premise::Afa> Premise::BuildingAfa() const {
  const double kosten = BuildingCost.value_or(0), satz = AfaRatePct.value_or(0);
  // Written as !(x > 0) so that a NaN is refused along with zero and negative values.
  if (Ownership != "owned" || !(kosten > 0) || !(satz > 0)) return std::nullopt;
  Afa a;
  a.Base = kosten;
  a.Annual = money::Round2(satz * kosten / 100);
  a.Share = DeductibleShare();
  // Taken from the annual amount already rounded, so the two stored figures agree with each other.
  a.Business = money::Round2(a.Annual * a.Share);
  return a;
}

std::optional<Premise::Betriebsvermoegen> Premise::BusinessAssetCheck() const {
  const double gesamt = TotalSqm.value_or(0), betrieblich = BusinessSqm.value_or(0);
  if (Ownership != "owned" || !(gesamt > 0) || !(betrieblich > 0)) return std::nullopt;
  // A market value above 0 takes precedence; otherwise building and land cost are added, a missing
  // one counting as 0. Costs of 300,000 and 100,000 with 30 of 120 sqm give a value of 100,000 and
  // a share of 25 percent.
  const double basis = PropertyMarketValue.value_or(0) > 0 ? *PropertyMarketValue
                                                          : BuildingCost.value_or(0) + LandCost.value_or(0);
  if (!(basis > 0)) return std::nullopt;
  Betriebsvermoegen b;
  b.Value = money::Round2(basis * betrieblich / gesamt);
  b.SharePct = money::Round2(100 * betrieblich / gesamt);
  b.MarketValue = basis;
  // Both limits are strict: a value of exactly 20,500 or a share of exactly 20 percent does not
  // exceed them. Passing either one is enough for Required.
  b.ExceedsValue = b.Value > 20500;
  b.ExceedsShare = b.SharePct > 20;
  b.Required = b.ExceedsValue || b.ExceedsShare;
  return b;
}

// Handles the two flat-rate methods and returns nothing for every other one, such as area_share.
// Basis is the readable account of how Amount came about.
std::optional<Premise::Pauschale> Premise::FlatRateAmount() const {
  if (DeductionMethod == "flat_rate") {
    // The annual flat rate needs the home office to be the centre of the activity. The daily rate
    // below has no such condition.
    if (IstHomeOffice() && !ActivityCenter) return std::nullopt;
    const double jahr = FlatRateAnnual.value_or(0) > 0 ? *FlatRateAnnual : 1260;
    // Months outside 0 to 12 are pulled to the nearest limit, and 0 means no flat rate. Six months
    // of the default 1,260 give 630, and the Basis then names the fraction; a full year needs
    // none.
    const int64_t monate = std::clamp<int64_t>(FlatRateMonths, 0, 12);
    if (monate == 0) return std::nullopt;
    Pauschale p;
    p.Amount = money::Round2(jahr * double(monate) / 12);
    p.Basis = monate < 12 ? "Jahrespauschale " + fmtde::Money(jahr) + " × " + std::to_string(monate) + "/12"
                          : "Jahrespauschale";
    return p;
  }
  if (DeductionMethod == "day_flat_rate") {
    if (DayFlatRateDays <= 0) return std::nullopt;
    const double jeTag = DayFlatRateAmount > 0 ? DayFlatRateAmount : 6;
    Pauschale p;
    p.Amount = money::Round2(double(DayFlatRateDays) * jeTag);
    p.Basis = std::to_string(DayFlatRateDays) + " Tage × " + fmtde::Money(jeTag);
    // 300 days at 6 make 1,800 and are cut to 1,260, while the Basis keeps the uncut calculation
    // and adds the note. 210 days reach exactly 1,260 and get no note.
    if (p.Amount > 1260) {
      p.Amount = 1260;
      p.Basis += " (auf " + fmtde::Money(1260) + " gedeckelt)";
    }
    return p;
  }
  return std::nullopt;
}

std::vector<PremiseCost> PremiseRepository::ListPremiseCosts(int64_t premiseID) const {
  try {
    std::vector<PremiseCost> out;
    for (const auto& r : DB.query(std::string(kKostenSelect) +
                                      " WHERE c.`premise_id` = ? ORDER BY c.`valid_from` DESC, c.`due_date` DESC, "
                                      "c.`id` DESC",
                                  {premiseID}))
      out.push_back(scanKosten(r));
    return out;
  } catch (const std::exception& e) {
    throw Error(std::string("Kostenpositionen laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
}

// Oldest due first, the reverse of ListPremiseCosts. A position whose booking was cancelled shows
// up here again.
std::vector<PremiseCost> PremiseRepository::ListOpenPremiseCosts(int64_t premiseID) const {
  try {
    std::vector<PremiseCost> out;
    // NOT works for positions without a booking id too: IS NOT NULL and EXISTS yield true or
    // false, never NULL, so no row drops out through an unknown result.
    for (const auto& r : DB.query(std::string(kKostenSelect) + " WHERE c.`premise_id` = ? AND c.`amount_net` > 0 AND NOT " +
                                      kPositionGebucht + " ORDER BY COALESCE(c.`due_date`, c.`valid_from`), c.`id`",
                                  {premiseID}))
      out.push_back(scanKosten(r));
    return out;
  } catch (const std::exception& e) {
    throw Error(std::string("offene Kostenpositionen laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
}

PremiseCost PremiseRepository::GetPremiseCost(int64_t id) const {
  return scanKosten(DB.queryRow(std::string(kKostenSelect) + " WHERE c.`id` = ?", {id}));
}

// An id above 0 changes that position, anything else creates a new one. Unknown type, direction or
// VAT key values are replaced by a default, whereas a missing premise or amount is refused before
// a transaction is opened.
void PremiseRepository::SavePremiseCost(int64_t betriebID, int64_t id, const PremiseCostInput& eingabe) const {
  PremiseCostInput in = eingabe;
  static const std::set<std::string> typen = {"rent",         "utilities_advance", "utilities_settlement",
                                              "deposit",      "building_afa",      "mortgage_interest",
                                              "property_tax", "insurance",         "other"};
  if (!typen.count(in.CostType)) in.CostType = "rent";
  if (in.Direction != "expense" && in.Direction != "refund") in.Direction = "expense";
  if (in.VatRateKey != "free" && in.VatRateKey != "standard" && in.VatRateKey != "reduced" && in.VatRateKey != "custom")
    in.VatRateKey = "free";
  if (in.PremiseID < 1) throw Invalid("Bitte einen Geschäftsraum wählen.");
  if (!(in.AmountNet > 0)) throw Invalid("Bitte einen Betrag größer 0 angeben.");
  auto tx = DB.begin();
  // Read under the row lock, first: a booking running at the same time
  // either finished (and the change is refused) or waits for this one.
  std::optional<bool> gebucht;
  if (id > 0) gebucht = positionGebuchtTx(tx, id, betriebID);
  // Applies to new and changed positions alike: a position can only be attached to a premise of
  // the same betrieb.
  if (!tx.queryOpt("SELECT `id` FROM `betrieb_premises` WHERE `id` = ? AND `betrieb_id` = ?", {in.PremiseID, betriebID}))
    throw NotFound("Geschäftsraum nicht gefunden.");
  // These fourteen values are shared by both statements, so their order must match the SET list
  // and the INSERT columns. The UPDATE appends id and betrieb for its WHERE, the INSERT puts the
  // betrieb in front.
  db::Params werte{in.PremiseID,       in.CostType,          in.Direction,         raumWert(in.Label),
                   raumWert(in.ValidFrom), raumWert(in.ValidTo), raumWert(in.DueDate), in.AmountNet,
                   in.VatRate,         in.VatRateKey,        raumWert(in.PeriodFrom), raumWert(in.PeriodTo),
                   in.DocumentID > 0 ? db::Value(in.DocumentID) : db::Value(), raumWert(in.Notes)};
  if (id > 0) {
    // This tests whether the optional holds an answer at all; the next check tests the answer
    // itself. Swapping them would dereference an empty optional.
    if (!gebucht) throw NotFound("Position nicht gefunden.");
    if (*gebucht)
      throw Invalid("Bereits gebuchte Positionen können nicht geändert werden – bitte die Buchung stornieren.");
    werte.push_back(id);
    werte.push_back(betriebID);
    try {
      // `booking_id` is not among the columns set, so an edit leaves the link to an earlier,
      // cancelled booking as it was.
      tx.exec("UPDATE `betrieb_premise_costs` SET `premise_id` = ?, `cost_type` = ?, `direction` = ?, `label` = ?, "
              "`valid_from` = ?, `valid_to` = ?, `due_date` = ?, `amount_net` = ?, `vat_rate` = ?, `vat_rate_key` = ?, "
              "`period_from` = ?, `period_to` = ?, `document_id` = ?, `notes` = ? WHERE `id` = ? AND `betrieb_id` = ?",
              werte);
    } catch (const std::exception& e) {
      throw Error(std::string("Position konnte nicht aktualisiert werden: ") + e.what(), std::current_exception());
    }
  } else {
    werte.insert(werte.begin(), betriebID);
    try {
      tx.exec("INSERT INTO `betrieb_premise_costs` (`betrieb_id`, `premise_id`, `cost_type`, `direction`, `label`, "
              "`valid_from`, `valid_to`, `due_date`, `amount_net`, `vat_rate`, `vat_rate_key`, `period_from`, "
              "`period_to`, `document_id`, `notes`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
              werte);
    } catch (const std::exception& e) {
      throw Error(std::string("Position konnte nicht angelegt werden: ") + e.what(), std::current_exception());
    }
  }
  tx.commit();
}

void PremiseRepository::DeletePremiseCost(int64_t betriebID, int64_t id) const {
  auto tx = DB.begin();
  // The check and the DELETE share one transaction, so on MariaDB a concurrent booking cannot take
  // the position between them.
  const auto gebucht = positionGebuchtTx(tx, id, betriebID);
  if (!gebucht) throw NotFound("Position nicht gefunden.");
  if (*gebucht)
    throw Invalid("Bereits gebuchte Positionen können nicht gelöscht werden – bitte die Buchung stornieren.");
  try {
    tx.exec("DELETE FROM `betrieb_premise_costs` WHERE `id` = ? AND `betrieb_id` = ?", {id, betriebID});
  } catch (const std::exception& e) {
    throw Error(std::string("Position konnte nicht gelöscht werden: ") + e.what(), std::current_exception());
  }
  tx.commit();
}

// Looks for positions of type building_afa dated within the year, first and last day included. The
// due date decides, and `valid_from` only where there is none. The position's mere existence
// counts; its `booking_id` is not consulted.
bool PremiseRepository::PremiseBuildingAfaAlreadyBooked(int64_t premiseID, int year) const {
  char von[16], bis[16];
  std::snprintf(von, sizeof von, "%04d-01-01", year);
  std::snprintf(bis, sizeof bis, "%04d-12-31", year);
  return DB.queryRow("SELECT COUNT(*) FROM `betrieb_premise_costs` WHERE `premise_id` = ? AND `cost_type` = "
                     "'building_afa' AND COALESCE(`due_date`, `valid_from`) BETWEEN ? AND ?",
                     {premiseID, std::string(von), std::string(bis)})
             .get<int64_t>(0) > 0;
}

std::vector<PremiseDocument> PremiseRepository::ListPremiseDocuments(int64_t betriebID) const {
  try {
    std::vector<PremiseDocument> out;
    for (const auto& r : DB.query(std::string(kDokumentSelect) +
                                      " WHERE d.`betrieb_id` = ? ORDER BY d.`premise_id`, d.`doc_date` DESC, d.`id` DESC",
                                  {betriebID}))
      out.push_back(scanDokument(r));
    return out;
  } catch (const std::exception& e) {
    throw Error(std::string("Dokumente laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
}

PremiseDocument PremiseRepository::GetPremiseDocument(int64_t id) const {
  return scanDokument(DB.queryRow(std::string(kDokumentSelect) + " WHERE d.`id` = ?", {id}));
}

// Records the document and returns its new id; the file at filePath is not touched here. An
// unknown docType is stored as other, and an uploadedBy of 0 or less as NULL.
int64_t PremiseRepository::CreatePremiseDocument(int64_t betriebID, int64_t premiseID, const std::string& docType,
                                                 const std::string& title, const std::string& docDate,
                                                 const std::string& filePath, const std::string& fileName,
                                                 int64_t fileSize, int64_t uploadedBy, const std::string& notes) const {
  static const std::set<std::string> arten = {"rental_contract", "utilities_statement", "handover",
                                              "insurance",       "correspondence",      "other"};
  try {
    return DB.exec("INSERT INTO `betrieb_premise_documents` (`betrieb_id`, `premise_id`, `doc_type`, `title`, "
                   "`doc_date`, `file_path`, `file_name`, `file_size`, `notes`, `uploaded_by`) VALUES "
                   "(?,?,?,?,?,?,?,?,?,?)",
                   {betriebID, premiseID, arten.count(docType) ? docType : std::string("other"), title,
                    raumWert(docDate), filePath, fileName, fileSize, raumWert(notes),
                    uploadedBy > 0 ? db::Value(uploadedBy) : db::Value()})
        .lastInsertId;
  } catch (const std::exception& e) {
    throw Error(std::string("Dokument konnte nicht hinterlegt werden: ") + e.what(), std::current_exception());
  }
}

// Returns the stored path, which the caller could no longer look up once the row is gone. The file
// itself is not removed here.
std::string PremiseRepository::DeletePremiseDocument(int64_t betriebID, int64_t id) const {
  auto tx = DB.begin();
  auto r = tx.queryOpt("SELECT `file_path` FROM `betrieb_premise_documents` WHERE `id` = ? AND `betrieb_id` = ?",
                       {id, betriebID});
  if (!r) throw NotFound("Dokument nicht gefunden.");
  std::string pfad = r->get<std::string>(0);
  try {
    // Cost positions outlive their document and only lose the link. Doing this in the same
    // transaction as the DELETE keeps any position from pointing to a document that no longer
    // exists.
    tx.exec("UPDATE `betrieb_premise_costs` SET `document_id` = NULL WHERE `document_id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Verknüpfung konnte nicht gelöst werden: ") + e.what(), std::current_exception());
  }
  try {
    tx.exec("DELETE FROM `betrieb_premise_documents` WHERE `id` = ? AND `betrieb_id` = ?", {id, betriebID});
  } catch (const std::exception& e) {
    throw Error(std::string("Dokument konnte nicht gelöscht werden: ") + e.what(), std::current_exception());
  }
  tx.commit();
  return pfad;
}

}  // namespace kh::betriebe
