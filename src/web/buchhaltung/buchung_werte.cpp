/*
 * Turns ledger records into the maps the templates read. Optional columns are flattened to plain
 * values on the way, so a template needs no null check, and the few things it must decide on are
 * worked out here: whether a gross amount is stored, whether the row can be reversed, which tax an
 * account proposes.
 */
#include "web/buchhaltung/buchung_werte.h"

#include "common/strings.h"
#include "fmtde/fmtde.h"

namespace kh::web {

// The trim keeps a missing number or name from leaving a stray blank.
std::string kontoLabelVon(const finance::Account& a) { return trim(a.AccountNumber + " " + a.Name); }

tmpl::List kontenWerte(const std::vector<finance::Account>& konten) {
  tmpl::List out;
  for (const auto& a : konten) {
    // The tax the form proposes for the account: only its own key.
    const auto steuer = finance::SteuerDesKontos(a);
    out.push_back(tmpl::Map{{"ID", a.ID},
                            {"Nummer", a.AccountNumber},
                            {"Name", a.Name},
                            {"Label", kontoLabelVon(a)},
                            {"Art", a.AccountType},
                            {"Satz", steuer ? fmtde::InputPctDE(steuer->Satz) : std::string()},
                            {"Steuerart", steuer ? steuer->Art : std::string()}});
  }
  return out;
}

// A missing id becomes 0 and a missing text "". GrossAmount falls back to Amount, so HasGross is
// needed to tell the two cases apart: 119 with a net Amount of 100, or simply 100 without VAT.
tmpl::Map buchungWert(const finance::Booking& b) {
  tmpl::Map m{{"ID", b.ID},
              {"BookingNumber", b.BookingNumber},
              {"BookingDate", b.BookingDate},
              {"Description", b.Description},
              {"DebitAccountID", b.DebitAccountID},
              {"DebitNumber", b.DebitNumber},
              {"DebitName", b.DebitName},
              {"CreditAccountID", b.CreditAccountID},
              {"CreditNumber", b.CreditNumber},
              {"CreditName", b.CreditName},
              {"Amount", b.Amount},
              {"IsCancelled", b.IsCancelled},
              {"IsStorno", b.IsStorno},
              {"IsVatBooking", b.IsVatBooking},
              {"IsReversed", b.IsReversed()},
              {"CreatedAt", b.CreatedAt},
              {"SourceType", b.SourceType.value_or("")},
              {"SourceID", b.SourceID.value_or(0)},
              {"Reference", b.Reference.value_or("")},
              {"Notes", b.Notes.value_or("")},
              {"BankName", b.BankName.value_or("")},
              {"BetriebName", b.BetriebName.value_or("")},
              {"CreatedByName", b.CreatedByName.value_or("")},
              {"CostCenterID", b.CostCenterID.value_or(0)},
              {"CostCenterName", b.CostCenterName.value_or("")},
              {"CancelBookingID", b.CancelBookingID.value_or(0)},
              {"ParentBookingID", b.ParentBookingID.value_or(0)},
              {"HasGross", b.GrossAmount.has_value()},
              {"GrossAmount", b.GrossAmount.value_or(b.Amount)},
              {"VatAmount", b.VatAmount.value_or(0)}};
  // The storno button of the journal: ordinary main rows whose source is
  // not reserved to its own page.
  const std::string q = b.SourceType.value_or("");
  m["Stornierbar"] = !b.ParentBookingID && !b.IsVatBooking && !b.IsStorno && !b.IsReversed() &&
                     q != "incoming_invoice" && q != "liability_payment" && q != "asset_depreciation" &&
                     q != "invoice_receivable";
  return m;
}

}  // namespace kh::web
