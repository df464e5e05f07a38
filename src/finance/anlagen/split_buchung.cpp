// The split booking with input VAT: a net main row and its VAT child row,
// posted through the ledger's entry on the caller's transaction.
#include "common/error.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

// Starts from a copy of the main row's input, so fields not overwritten below, such as date,
// business, reference and creator, carry over to the child. The main row must already be inserted,
// because hauptID becomes the child's parent.
int64_t anlagendetail::steuerUnterbuchungTx(db::Tx& tx, const ExactBookingInput& haupt, int64_t hauptID,
                                            const std::string& text, int64_t soll, int64_t haben, double betrag,
                                            const std::string& quelle) {
  ExactBookingInput v = haupt;
  v.Description = text;
  v.DebitAccountID = soll;
  v.CreditAccountID = haben;
  v.Amount = betrag;
  v.SourceType = quelle;
  v.IsVatBooking = true;
  int64_t kind = BookingRepository(db::DB{}).CreateExactBookingTx(tx, v);
  // The child's id exists only after its insert, so the link follows as an update. Both run on the
  // caller's transaction, so a rollback removes them together.
  tx.exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `id` = ?", {hauptID, kind});
  return kind;
}

// Returns 0 for "no account": when the business or rate is not positive, the row is missing or its
// account is NULL. The rate is rounded to two decimals before it is compared with `vat_rate`.
int64_t betriebInputVatAccountTx(db::Tx& tx, int64_t betriebID, double rate) {
  if (betriebID <= 0 || rate <= 0) return 0;
  auto r = tx.queryOpt("SELECT `input_account_id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ? "
                       "LIMIT 1",
                       {betriebID, money::Round2(rate)});
  if (!r || r->at(0).isNull()) return 0;
  int64_t id = r->get<int64_t>(0);
  return id > 0 ? id : 0;
}

// Here 0 means that no account is needed, while a needed but missing one throws. The limit lies
// below one cent: VAT of 0.00 needs no account, 0.01 does.
int64_t vorsteuerkontoPflichtTx(db::Tx& tx, int64_t betriebID, double rate, double vat, const std::string& datum) {
  // A small business needs none: it deducts no input tax.
  if (vat <= 0.004 || !VorsteuerAbzugsberechtigt(tx, betriebID, datum)) return 0;
  int64_t id = betriebInputVatAccountTx(tx, betriebID, rate);
  if (id <= 0)
    throw Invalid("Kein Vorsteuerkonto für " + fmtde::InputPctDE(rate) + " % im Betrieb hinterlegt.");
  return id;
}

int64_t insertAssetSplitBookingTx(db::Tx& tx, const splitBookingInput& in) {
  if (!(in.Net > 0)) throw Invalid("der Betrag muss größer als 0 sein");
  if (in.DebitAccountID <= 0 || in.CreditAccountID <= 0)
    throw Invalid("Buchung ohne Soll- oder Habenkonto ist nicht möglich");
  if (in.DebitAccountID == in.CreditAccountID) throw Invalid("Soll- und Habenkonto dürfen nicht identisch sein");
  double net = money::Round2(in.Net), vat = money::Round2(in.Vat);
  // A small business deducts no input tax: the whole amount is the cost.
  const bool ohneAbzug = vat > 0.004 && !VorsteuerAbzugsberechtigt(tx, in.BetriebID, in.Date);
  // With net 100 and VAT 19 the main row becomes 119 with VAT 0, and the function later returns
  // without a child row.
  if (ohneAbzug) {
    net = money::Round2(net + vat);
    vat = 0;
  }
  BookingRepository ledger(db::DB{});
  ExactBookingInput b;
  b.BookingDate = in.Date;
  b.Description = in.Description;
  b.DebitAccountID = in.DebitAccountID;
  b.CreditAccountID = in.CreditAccountID;
  // The main row carries only the net amount, since the VAT is posted by the child: 100 and 19
  // give Amount 100, GrossAmount 119 and VatAmount 19.
  b.Amount = b.NetAmount = net;
  b.GrossAmount = money::Round2(net + vat);
  b.VatAmount = vat;
  b.VatRate = in.VatRate > 0 && !ohneAbzug ? in.VatRate : 0;
  b.BetriebID = in.BetriebID;
  b.Reference = in.Reference;
  b.SourceType = "manual";
  b.CreatedBy = in.CreatedBy;
  int64_t main = 0;
  try {
    main = ledger.CreateExactBookingTx(tx, b);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchung fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  if (vat <= 0.004 || in.InputVatAccountID <= 0) return main;

  // The main row is already inserted here, so a caller that catches an error from this point on
  // must roll back, or a net row stays without its VAT.
  if (in.VatDebitAccountID <= 0 || in.VatCreditAccountID <= 0)
    throw Invalid("Vorsteuerbuchung ohne Soll- oder Habenkonto ist nicht möglich");
  if (in.VatDebitAccountID == in.VatCreditAccountID) throw Invalid("Soll- und Habenkonto dürfen nicht identisch sein");
  try {
    anlagendetail::steuerUnterbuchungTx(tx, b, main, in.Description + " (Vorsteuer)", in.VatDebitAccountID,
                                        in.VatCreditAccountID, vat, "manual_vat");
  } catch (const std::exception& e) {
    throw Error(std::string("Vorsteuer-Unterbuchung fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  return main;
}

}  // namespace kh::finance
