// Booking a line of the earlier PayPal import by hand: the payment, the fee
// as a child booking, the PayPal details, the marking of the line and its
// note, in one transaction; the marking is guarded, so that a second
// request books nothing.
#include <cmath>

#include "betriebe/belege/forderungen_intern.h"
#include "common/strings.h"
#include "finance/bankimport.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "money/money.h"

namespace kh::finance {

namespace {

// NULL reads as an empty string, so the callers need a single test for a missing value.
std::string opt(const db::Row& r, size_t i) { return r.at(i).isNull() ? "" : r.get<std::string>(i); }

}  // namespace

// Hashes account, day, amount and one text. The time of day is cut off and the amount fixed to two
// decimals, so 12.5 gives "12.50" and the same payment yields the same key. Changing the order,
// the separators or the format would stop new keys from matching stored ones.
std::string paypalImportMatchKey(int64_t accountID, const std::string& date, double amount, const std::string& refID,
                                 const std::string& txID, const std::string& note) {
  std::string text;
  // The first value that is not blank supplies the text: reference ID, then transaction ID, then
  // note. The others are ignored, so their order is part of the key.
  for (const auto* v : {&refID, &txID, &note})
    if (!trim(*v).empty()) {
      text = normalizeMatchPart(*v);
      break;
    }
  char betrag[40];
  std::snprintf(betrag, sizeof betrag, "%.2f", money::RoundN(amount, 2));
  return sha1Hex("paypal|" + std::to_string(accountID) + "|" + date.substr(0, 10) + "|" + betrag + "|" + text);
}

// Builds one labelled line for each field that is filled, and an empty string if the import line
// does not exist. It reads through the session passed in, so it can run inside the caller's
// transaction.
std::string PaypalBuchungsnotiz(db::Session& s, int64_t lineID) {
  auto r = s.queryOpt("SELECT `counterparty_name`, `counterparty_email`, `reference`, `invoice_number`, "
                      "`paypal_transaction_id`, `paypal_reference_id` FROM `paypal_import_transactions` WHERE `id` = ?",
                      {lineID});
  if (!r) return "";
  std::vector<std::string> z;
  std::string name = trim(opt(*r, 0)), mail = trim(opt(*r, 1)), zweck = opt(*r, 2), rn = trim(opt(*r, 3)),
              tx = trim(opt(*r, 4)), ref = trim(opt(*r, 5));
  if (!name.empty()) z.push_back("Name Gegenseite: " + name);
  if (!mail.empty()) z.push_back("PayPal-Adresse: " + mail);
  if (!trim(zweck).empty()) z.push_back("Verwendungszweck: " + trim(zweck));
  // The number is left out when the purpose already contains it, as with "Bestellung RE-1" and
  // RE-1.
  if (!rn.empty() && zweck.find(rn) == std::string::npos) z.push_back("Rechnungsnummer: " + rn);
  if (!tx.empty()) z.push_back("PayPal-Transaktion: " + tx);
  if (!ref.empty()) z.push_back("PayPal-Bezugstransaktion: " + ref);
  return join(z, "\n");
}

// The order matters: read the line, choose the accounts, create the main booking, then the fee,
// then mark the line, and commit last. The transaction begins inside the lambda, so a repeated run
// reads the line afresh and carries nothing over from the attempt before.
int64_t PaypalAccountRepository::CreatePaypalManualBooking(BookingRepository& buchungen, int64_t lineID, int64_t debitID,
                                                           int64_t creditID, const std::string& text,
                                                           const std::string& reference, int64_t userID) const {
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    std::optional<db::Row> r;
    try {
      r = tx.queryRow(
          "SELECT t.`id`, t.`paypal_account_id`, t.`amount`, COALESCE(t.`fee_amount`, 0), t.`transaction_date`, "
          "t.`paypal_transaction_id`, t.`paypal_reference_id`, t.`reference`, t.`booking_id`, a.`chart_account_id`, "
          "a.`expense_chart_account_id`, a.`standard_shop_chart_account_id`, a.`betrieb_id`, COALESCE(i.`source_type`, "
          "'api'), i.`imported_at`, COALESCE(a.`name`, '') FROM `paypal_import_transactions` t JOIN `paypal_accounts` "
          "a ON a.`id` = t.`paypal_account_id` JOIN `paypal_imports` i ON i.`id` = t.`import_id` WHERE t.`id` = ?",
          {lineID});
    } catch (...) {
      rethrowWrapped("PayPal-Transaktion nicht gefunden");
    }
    // This early test spares the work for a line known to be booked. It does not replace the
    // guarded UPDATE below, which decides between two simultaneous requests.
    if (r->opt<int64_t>(8).value_or(0) > 0) throw Error("diese PayPal-Zahlung ist bereits verbucht");
    int64_t liquid = r->opt<int64_t>(9).value_or(0);
    if (liquid <= 0) throw Error("dem PayPal-Konto ist kein Buchungskonto zugeordnet");
    double betrag = r->get<double>(2);
    int64_t soll = 0, haben = 0;
    // The sign decides which side the PayPal account takes. Money received, zero included, debits
    // it and ignores debitID; money paid out credits it and ignores creditID.
    if (betrag >= 0) {
      soll = liquid;
      int64_t shop = r->opt<int64_t>(11).value_or(0);
      // A chosen account goes before the shop default. With creditID 0 and shop account 8 the
      // credit side is 8; with neither, the 0 passes through and fails the check below.
      haben = creditID > 0 ? creditID : (shop > 0 ? shop : creditID);
    } else {
      soll = debitID;
      haben = liquid;
    }
    if (soll < 1 || haben < 1) throw Error("bitte gültige Soll- und Haben-Konten auswählen");
    std::string datum = normalizeDate(r->at(4)).substr(0, 10);
    std::string note = opt(*r, 7);
    std::string buchungstext = trim(text);
    if (buchungstext.empty()) buchungstext = trim(note);
    if (buchungstext.empty()) buchungstext = "PayPal-Import";
    std::string ref = trim(reference);
    // A blank reference is replaced by the reference ID of the line and, failing that, by its
    // transaction ID.
    if (ref.empty()) ref = trim(opt(*r, 6));
    if (ref.empty()) ref = trim(opt(*r, 5));
    std::string label = trim(std::string("PayPal ") + (toLower(r->get<std::string>(13)) == "csv" ? "CSV" : "API") +
                             " \xC2\xB7 " + trim(r->get<std::string>(15)));
    std::string importiert = r->at(14).isNull() ? "" : r->get<std::string>(14).substr(0, 19);
    int64_t betrieb = r->opt<int64_t>(12).value_or(0);
    CreateInput in;
    in.BookingDate = datum;
    in.Description = buchungstext;
    in.DebitAccountID = soll;
    in.CreditAccountID = haben;
    // The amount is booked without its sign, because the direction is already expressed by the
    // debit and credit accounts.
    in.Amount = money::RoundN(std::fabs(betrag), 2);
    in.BetriebID = betrieb;
    in.SourceType = "paypal_import";
    in.SourceID = lineID;
    in.Reference = ref;
    in.CreatedBy = userID > 0 ? userID : 0;
    in.ImportFileName = label;
    in.ImportedAt = importiert;
    int64_t haupt = 0;
    try {
      haupt = buchungen.CreateTx(tx, in);
    } catch (...) {
      rethrowWrapped("Buchung konnte nicht angelegt werden");
    }
    // The key is built from the signed amount and the line's own IDs and note, not from the text
    // or reference passed in, so what the user types does not alter it.
    tx.exec("UPDATE `bookings` SET `paypal_import_match_key` = ? WHERE `id` = ?",
            {paypalImportMatchKey(r->get<int64_t>(1), datum, betrag, opt(*r, 6), opt(*r, 5), note), haupt});
    double gebuehr = money::RoundN(std::fabs(r->get<double>(3)), 2);
    int64_t aufwand = r->opt<int64_t>(10).value_or(0);
    // After rounding, a fee is either 0 or at least 0.01, so 0.004 separates the two. Without an
    // expense account the fee is not booked, while the payment still is.
    if (gebuehr > 0.004 && aufwand > 0) {
      // The copy keeps date, reference, source line and import label of the payment. A fee of
      // -2.49 becomes 2.49, debited to the expense account and credited to the PayPal account.
      CreateInput g = in;
      g.Description = trim("PayPal-Gebühr " + ref);
      g.DebitAccountID = aufwand;
      g.CreditAccountID = liquid;
      g.Amount = gebuehr;
      g.SourceType = "paypal_fee";
      int64_t fee = 0;
      try {
        fee = buchungen.CreateTx(tx, g);
      } catch (...) {
        rethrowWrapped("PayPal-Gebühr konnte nicht gebucht werden");
      }
      // The link needs both ids, so it can be set only once both bookings exist.
      tx.exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `id` = ?", {haupt, fee});
    }
    // The condition on booking_id lets one request win. The loser changes no row and throws before
    // the commit, so the bookings it has just created are not committed.
    auto u = tx.exec("UPDATE `paypal_import_transactions` SET `status` = 'booked', `match_type` = 'manual', "
                     "`booking_id` = ? WHERE `id` = ? AND (`booking_id` IS NULL OR `booking_id` = 0)",
                     {haupt, lineID});
    if (u.rowsAffected != 1) throw Error("diese PayPal-Zahlung ist bereits verbucht");
    try {
      betriebe::BuchungsnotizErgaenzen(tx, haupt, PaypalBuchungsnotiz(tx, lineID));
    } catch (...) {
      rethrowWrapped("Notiz der PayPal-Buchung");
    }
    tx.commit();
    return haupt;
  });
}

// The first query supplies the error message for a missing or booked line. The UPDATE repeats the
// condition, so a booking made between the two statements is not overwritten by "ignored".
void PaypalAccountRepository::MarkPaypalTransactionIgnored(int64_t lineID) const {
  auto r = DB.queryOpt("SELECT `booking_id` FROM `paypal_import_transactions` WHERE `id` = ?", {lineID});
  if (!r || r->opt<int64_t>(0).value_or(0) > 0) throw Error("Transaktion nicht gefunden oder bereits verbucht");
  DB.exec("UPDATE `paypal_import_transactions` SET `status` = 'ignored' WHERE `id` = ? AND (`booking_id` IS NULL OR "
          "`booking_id` = 0)",
          {lineID});
}

}  // namespace kh::finance
