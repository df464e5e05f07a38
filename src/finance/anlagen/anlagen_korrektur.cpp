// Editing an asset, and carrying a changed acquisition cost or date into
// the ledger by reversal and replacement booking.
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

using namespace anlagendetail;
using ledgerdetail::idOrNull;
using ledgerdetail::textOrNull;

namespace {

// correctAcquisitionTx throws this text as a Conflict as soon as one depreciation row exists, so a
// changed cost or date no longer reaches the ledger. A changed method has its own, shorter message
// in UpdateWithCorrection.
const char* const kAfaGebuchtLang =
    "Für diese Anlage wurde bereits Abschreibung (AfA) gebucht. Die Anschaffungskosten können nachträglich nicht mehr "
    "geändert werden, da dies bereits gebuchte AfA-Beträge stillschweigend falsch werden ließe. Bitte die Anlage "
    "stattdessen über „Abgang“ ausbuchen und mit den korrekten Werten neu anlegen.";

// COUNT(*) gives 0 for an asset without rows. It runs on the caller's transaction, so the count
// belongs to the state that the correction and the update then write to.
int64_t afaZeilenTx(db::Tx& tx, int64_t assetID) {
  return tx.queryRow("SELECT COUNT(*) FROM `asset_depreciations` WHERE `asset_id` = ?", {assetID}).get<int64_t>(0);
}

// The correction on the caller's transaction; returns the note.
std::string correctAcquisitionTx(db::Tx& tx, const Asset& a, const std::string& datum, int64_t userID, double kosten) {
  if (afaZeilenTx(tx, a.ID) > 0) throw Conflict(kAfaGebuchtLang);

  std::optional<Booking> alt;
  // Without a booking id `alt` stays empty, as it does for an id whose booking is not found or is
  // already cancelled. The correction then records a new value and posts nothing.
  if (a.AcquisitionBookingID && *a.AcquisitionBookingID > 0) {
    auto r = tx.queryOpt(std::string(kBookingSelect) + " WHERE b.`id` = ?", {*a.AcquisitionBookingID});
    if (r) {
      Booking b;
      scanBooking(*r, b);
      // A booking reversed by hand in the journal is not reversed again.
      // An acquisition that is the posting of an incoming invoice is that
      // invoice's: its cost follows the invoice, never a reversal here.
      if (!b.IsCancelled && !b.CancelBookingID && b.SourceType.value_or("").rfind("incoming_invoice", 0) == 0)
        throw Conflict("Die Anschaffung steht in der Buchung " + b.BookingNumber +
                       " der Eingangsrechnung; Anschaffungskosten und -datum folgen dieser Rechnung – bitte die "
                       "Rechnung berichtigen.");
      if (!b.IsCancelled && !b.CancelBookingID) alt = b;
    }
  }

  std::string note;
  if (alt) {
    // The replacement goes to the new date when its year is open, else to
    // today, naming the intended date.
    std::string buchungsdatum = datum, zusatz;
    // The pair holds the fiscal year's id and whether it is closed. Treating a failed lookup as
    // {0, true} sends a missing year down the same fallback to today as a closed one.
    std::pair<int64_t, bool> jahr{0, true};
    try {
      jahr = fiscalYearForTx(tx, datum);
    } catch (const db::NoRows&) {
      jahr = {0, true};  // no year for the new date: handled as closed below
    }
    if (jahr.second) {
      buchungsdatum = uhr::heuteISO();
      zusatz = " (Anschaffungsdatum lt. Korrektur: " + fmtde::formatDateDE(datum) + ", Geschäftsjahr geschlossen)";
      try {
        jahr = fiscalYearForTx(tx, buchungsdatum);
      } catch (const db::NoRows&) {
        // no fiscal year for today: refused just below
        jahr = {0, true};
      }
      // Today's year must exist and be open too. With 2025 closed and 2026 open, a correction to a
      // date in 2025 is posted today; with 2026 closed as well it is refused before anything is
      // written.
      if (jahr.first == 0 || jahr.second)
        throw Invalid("Für die Korrekturbuchung konnte kein Geschäftsjahr ermittelt werden.");
    }
    // The replacement takes business and document path from the old booking, not from the asset,
    // so both postings stay with the same business and the same document.
    auto herkunft = tx.queryRow("SELECT `betrieb_id`, `document_path` FROM `bookings` WHERE `id` = ?", {alt->ID});
    std::optional<int64_t> altBetrieb = herkunft.opt<int64_t>(0);
    BookingRepository ledger(db::DB{});
    std::string grund = "Korrektur der Anschaffungskosten auf " + formatMoneyDE(kosten) + " EUR";
    ledger.insertStornoTx(tx, generateBookingNumberTx(tx, uhr::heuteISO()), jahr.first, uhr::heuteISO(), grund, *alt, std::nullopt,
                          userID, altBetrieb);
    ExactBookingInput b;
    b.BookingDate = b.ValueDate = buchungsdatum;
    b.Description = "Anschaffung Inventar (korrigiert): " + a.Name + zusatz;
    b.DebitAccountID = alt->DebitAccountID;
    b.CreditAccountID = alt->CreditAccountID;
    // Gross and net equal the amount because the acquisition is posted without a tax share. With
    // the accounts of the old booking, 1200 posted, 1200 reversed and 1150 posted anew leave 1150
    // on the asset account.
    b.Amount = b.GrossAmount = b.NetAmount = money::Round2(kosten);
    b.SourceType = "asset_acquisition";
    b.SourceID = a.ID;
    b.CreatedBy = userID;
    b.BetriebID = altBetrieb.value_or(0);
    int64_t neu = 0;
    try {
      neu = ledger.CreateExactBookingTx(tx, b);
    } catch (const std::exception& e) {
      throw Error(std::string("Korrigierte Anschaffungsbuchung konnte nicht angelegt werden: ") + e.what(),
                  std::current_exception());
    }
    if (!herkunft.at(1).isNull())
      tx.exec("UPDATE `bookings` SET `document_path` = ? WHERE `id` = ?", {herkunft.at(1), neu});
    // From here the asset points to the replacement, so a later correction reverses that one and
    // not the booking reversed just now.
    tx.exec("UPDATE `assets` SET `acquisition_booking_id` = ? WHERE `id` = ?", {neu, a.ID});
    note = " Anschaffungsbuchung storniert und mit korrigiertem Betrag neu gebucht (Beleg-Nr. bleibt nachvollziehbar "
           "verknüpft).";
  } else {
    note = " Wertansatz korrigiert (keine verknüpfte Buchung vorhanden).";
  }

  std::string notiz = "Anschaffung (korrigiert";
  // The earliest acquisition value goes into the note, for example "ursprünglich 1.200,00 € zum
  // 05.03.2026". It is read before wertansatzTx records the new value, which with an earlier date
  // could sort first.
  if (auto r = tx.queryOpt("SELECT `value`, `valuation_date` FROM `asset_valuations` WHERE `asset_id` = ? AND "
                           "`method` = 'acquisition' ORDER BY `valuation_date`, `id` LIMIT 1",
                           {a.ID}))
    notiz += "; ursprünglich " + formatMoneyDE(r->get<double>(0)) + " € zum " +
             fmtde::formatDateDE(normalizeDate(r->at(1)));
  notiz += ")";
  try {
    wertansatzTx(tx, a.ID, datum, kosten, "acquisition", notiz, userID);
  } catch (const std::exception& e) {
    throw Error(std::string("Wertansatz konnte nicht gespeichert werden: ") + e.what(), std::current_exception());
  }
  return note;
}

}  // namespace

// One transaction loads the asset, checks the number and the depreciation lock, corrects the
// ledger if cost or date changed, and then writes the row. The lambda begins its own transaction
// and reads the asset afresh, so nothing is carried over from an earlier run of it. The returned
// note is empty when cost and date stayed the same.
std::string AssetRepository::UpdateWithCorrection(int64_t id, int64_t userID, const AssetInput& in) const {
  validateAsset(in);
  const int jahre = normalisierteNutzungsdauer(in.DepreciationMethod, in.UsefulLifeYears);
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    Asset a;
    try {
      a = GetTx(tx, id);
    } catch (const db::NoRows&) {
      throw NotFound("Anlage nicht gefunden");
    }
    std::string reportKey = trim(in.ReportKey);
    // An empty key in the input keeps the stored one; only when that is blank too does
    // "fixed_equipment" apply.
    if (reportKey.empty()) reportKey = (a.ReportKey && !trim(*a.ReportKey).empty()) ? *a.ReportKey : "fixed_equipment";
    if (tx.queryOpt("SELECT 1 FROM `assets` WHERE `inventory_number` = ? AND `id` <> ?", {in.InventoryNumber, id}))
      throw Conflict("die Inventarnummer ist bereits vergeben");
    db::Value pfad = in.KeepInvoice ? db::Value(a.InvoicePath) : textOrNull(in.InvoicePath);
    db::Value name = in.KeepInvoice ? db::Value(a.InvoiceName) : textOrNull(in.InvoiceName);

    const bool afaGebucht = afaZeilenTx(tx, id) > 0;
    // Posted amounts rest on method and useful life. The life is compared only for linear and
    // degressive, and in its normalised form, because that is the form the row stores.
    if (afaGebucht) {
      bool nutzungsdauerFest = in.DepreciationMethod == "linear" || in.DepreciationMethod == "degressive";
      if (in.DepreciationMethod != a.DepreciationMethod || (nutzungsdauerFest && jahre != a.UsefulLifeYears))
        throw Conflict("für diese Anlage ist bereits AfA gebucht - Abschreibungsverfahren und Nutzungsdauer lassen sich "
                       "nicht mehr ändern");
    }
    std::string note;
    // Costs are doubles, so a difference of up to 0.001 is no change. A new date alone does start
    // the correction, since the booking and the acquisition value both carry it.
    if (std::fabs(a.AcquisitionCost - in.AcquisitionCost) > 0.001 || a.AcquisitionDate != in.AcquisitionDate)
      note = correctAcquisitionTx(tx, a, in.AcquisitionDate, userID, in.AcquisitionCost);
    // With depreciation posted the stored book value stays, say 5400 of 6000; resetting it to the
    // cost would contradict the posted years. Without any, book value and cost are the same.
    double buchwert = afaGebucht ? a.CurrentBookValue : in.AcquisitionCost;
    try {
      tx.exec("UPDATE `assets` SET `inventory_number` = ?, `name` = ?, `description` = ?, `acquisition_date` = ?, "
              "`acquisition_cost` = ?, `current_book_value` = ?, `useful_life_years` = ?, `depreciation_method` = ?, "
              "`location` = ?, `cost_center_id` = ?, `account_id` = ?, `expense_account_id` = ?, `report_key` = ?, "
              "`supplier` = ?, `supplier_contact_id` = ?, `betrieb_id` = ?, `invoice_path` = ?, `invoice_name` = ?, "
              "`linked_incoming_invoice_id` = ? WHERE `id` = ?",
              {in.InventoryNumber, in.Name, textOrNull(in.Description), in.AcquisitionDate,
               money::Round2(in.AcquisitionCost), money::Round2(buchwert), jahre, in.DepreciationMethod,
               textOrNull(in.Location), idOrNull(in.CostCenterID), idOrNull(in.AccountID),
               idOrNull(in.ExpenseAccountID), reportKey, textOrNull(in.Supplier), idOrNull(in.SupplierContactID),
               in.BetriebID, pfad, name, idOrNull(in.LinkedIncomingInvoiceID), id});
    } catch (const std::exception& e) {
      throw Error(std::string("Anlage konnte nicht aktualisiert werden: ") + e.what(), std::current_exception());
    }
    // Reversal, replacement, valuation and asset row are committed together; an exception thrown
    // above never reaches this line.
    tx.commit();
    return note;
  });
}

}  // namespace kh::finance
