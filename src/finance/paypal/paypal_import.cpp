// The PayPal import run: transactions become statement lines of the PayPal
// bank account, saved once; bookings of the earlier PayPal matching are
// taken over; marker, balance and comparison follow.
#include <algorithm>
#include <set>

#include "common/log.h"
#include "common/strings.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "money/money.h"

namespace kh::finance {

// Counters at zero are left out, and if none is left the brackets go too. With 3 new lines and 1
// known one the text starts "3 PayPal-Position(en) in den Abgleich übernommen (1 bereits
// vorhanden)."; the comparison text follows if there is one.
std::string PaypalImportErgebnis::Text() const {
  std::string t = std::to_string(Uebernommen) + " PayPal-Position(en) in den Abgleich übernommen";
  std::vector<std::string> teile;
  auto dazu = [&](int n, const std::string& s) {
    if (n > 0) teile.push_back(std::to_string(n) + s);
  };
  dazu(BereitsVorhanden, " bereits vorhanden");
  // This number is a part of Uebernommen, not a further group beside it, hence the "davon".
  if (AltGebucht > 0) teile.push_back("davon " + std::to_string(AltGebucht) + " schon im früheren PayPal-Abgleich gebucht");
  dazu(Ausstehend, " noch ausstehend (kommen beim nächsten Abruf)");
  dazu(Abgelehnt, " abgelehnt/storniert");
  dazu(Einbehalte, " Einbehalte/Freigaben (heben sich auf)");
  dazu(MemoZeilen, " Memo-Zeilen ohne Auswirkung auf das Guthaben");
  dazu(Fremdwaehrung, " Fremdwährungsbeträge ohne Umrechnung in Euro übersprungen");
  if (!teile.empty()) t += " (" + join(teile, ", ") + ")";
  t += ".";
  if (auto a = Abstimmung.Text(); !a.empty()) t += " " + a;
  return t;
}

// Finds the new line for an old booked row by the PayPal transaction ID, which the lines carry in
// `end_to_end_id`. The import must therefore be saved already. The result counts payment lines
// only; fee lines settled on the way are not added.
int paypalAltBuchungenUebernehmen(const db::DB& db, int64_t accountID, int64_t importID) {
  int n = 0;
  for (const auto& r : db.query("SELECT `id`, `paypal_transaction_id`, COALESCE(`booking_id`, 0) FROM "
                                "`paypal_import_transactions` WHERE `paypal_account_id` = ? AND `status` = 'booked'",
                                {accountID})) {
    int64_t buchung = r.get<int64_t>(2);
    std::string tx = r.get<std::string>(1);
    // An old row without a booking still closes its line, with NULL instead of 0 as `booking_id`.
    // Because only lines with status 'new' are touched, a repeated call changes nothing and counts
    // nothing.
    auto u = db.exec("UPDATE `bank_import_transactions` SET `status` = 'booked', `booking_id` = ?, `match_type` = "
                     "'paypal_alt' WHERE `import_id` = ? AND `end_to_end_id` = ? AND `status` = 'new'",
                     {buchung > 0 ? db::Value(buchung) : db::Value(), importID, tx});
    if (u.rowsAffected > 0) ++n;
    // The fee has a booking of its own, tied to the old row by `source_id`. Cancelled bookings and
    // reversals are passed over, and of several the newest is taken. Its line carries the
    // transaction ID with "-FEE" appended, such as "A1-FEE" beside "A1".
    auto fee = db.queryOpt("SELECT `id` FROM `bookings` WHERE `source_type` = 'paypal_fee' AND `source_id` = ? AND "
                           "COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND `cancel_booking_id` IS "
                           "NULL ORDER BY `id` DESC LIMIT 1",
                           {r.get<int64_t>(0)});
    if (fee)
      db.exec("UPDATE `bank_import_transactions` SET `status` = 'booked', `booking_id` = ?, `match_type` = "
              "'paypal_alt' WHERE `import_id` = ? AND `end_to_end_id` = ? AND `status` = 'new'",
              {fee->get<int64_t>(0), importID, tx + "-FEE"});
  }
  return n;
}

// Account and rules come first, so a missing ledger account throws before a line is saved. No
// transaction spans the steps; what was written before an exception stays, which is why the order
// matters.
PaypalImportErgebnis ImportierePaypalPositionen(const db::DB& db, PaypalAccount& a,
                                                const std::vector<PaypalTransaction>& txs,
                                                const std::string& importType, const std::string& fileName,
                                                int64_t userID) {
  PaypalImportErgebnis e;
  e.BankkontoID = EnsurePaypalBankkonto(db, a);
  EnsurePaypalRegeln(db, a);
  PaypalPositionen p = PaypalAlsBankpositionen(txs, a.Name);
  e.Positionen = p.Zeilen;
  e.Ausstehend = p.Ausstehend;
  e.Abgelehnt = p.Abgelehnt;
  e.Einbehalte = p.Einbehalte;
  e.MemoZeilen = p.Memo;
  e.Fremdwaehrung = p.Fremdwaehrung;
  std::set<std::string> vorhanden;
  // The IDs already stored for this bank account. Lines from imports with a `lauf_id` are not in
  // the set and so do not hold back a new line.
  for (const auto& r : db.query("SELECT t.`end_to_end_id` FROM `bank_import_transactions` t JOIN `bank_imports` i ON "
                                "i.`id` = t.`import_id` WHERE i.`bank_account_id` = ? AND i.`lauf_id` IS NULL AND t.`end_to_end_id` IS "
                                "NOT NULL",
                                {e.BankkontoID}))
    vorhanden.insert(r.get<std::string>(0));
  std::vector<BankImportTx> neu;
  for (const auto& z : p.Zeilen) {
    // The insert also remembers the ID, so a duplicate inside the batch is caught like one from an
    // earlier run: if A2 comes twice, the second raises BereitsVorhanden.
    if (!vorhanden.insert(z.EndToEndID).second) {
      ++e.BereitsVorhanden;
      continue;
    }
    neu.push_back(z);
  }
  // Without new lines no import record is created and ImportID keeps its initial value.
  if (!neu.empty()) {
    SaveResult s = BankImportRepository(db).SaveDetailed(e.BankkontoID, importType, fileName, neu, userID);
    e.ImportID = s.ImportID;
    e.Uebernommen = s.Stored;
    // Lines that were not stored because the repository knew them already are added to those
    // sorted out above.
    e.BereitsVorhanden += s.Dismissed + s.BookedCopies + s.OpenCopies;
    if (e.ImportID > 0) e.AltGebucht = paypalAltBuchungenUebernehmen(db, a.ID, e.ImportID);
  }
  std::string marke, markeID;
  try {
    auto r = db.queryRow("SELECT `last_transaction_at`, COALESCE(`last_transaction_id`, '') FROM `paypal_accounts` "
                         "WHERE `id` = ?",
                         {a.ID});
    // Cut to 19 characters, as in "2026-03-01 10:00:00", so that comparing the strings compares
    // the times.
    marke = r.at(0).isNull() ? "" : r.get<std::string>(0).substr(0, 19);
    markeID = r.get<std::string>(1);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("PayPal-Marke nicht gelesen: ") + ex.what());
  }
  // Starting from the stored marker, only a later transaction moves it; at equal times the first
  // one stays. Transactions with a skipped status do not move it.
  for (const auto& t : txs) {
    if (!paypalStatusUeberspringen(t.Status).empty()) continue;
    if (t.TransactionDate > marke) {
      marke = t.TransactionDate;
      markeID = t.PaypalTransactionID;
    }
  }
  // Written after the lines are saved: if saving throws, the old marker remains.
  if (!marke.empty())
    db.exec("UPDATE `paypal_accounts` SET `last_transaction_at` = ?, `last_transaction_id` = ? WHERE `id` = ?",
            {marke, markeID, a.ID});
  if (auto g = PaypalGuthabenAusTransaktionen(txs)) PaypalGuthabenSpeichern(db, a.ID, g->Zeit, g->Guthaben);
  // The lines are stored by now, so a failed comparison is only logged and the result is still
  // returned.
  try {
    e.Abstimmung = PaypalKontoAbstimmen(db, a.ID);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("PayPal-Abstimmung: ") + ex.what());
  }
  return e;
}

// Turns the open rows of the earlier matching back into transactions and sends them through the
// normal import, which also drops those whose ID is already there. Without open rows it returns an
// empty result and leaves the bank account and rules alone.
PaypalImportErgebnis UebernehmePaypalAltbestand(const db::DB& db, PaypalAccount& a, int64_t userID) {
  PaypalImportErgebnis leer;
  if (db.queryRow("SELECT COUNT(*) FROM `paypal_import_transactions` WHERE `paypal_account_id` = ? AND `status` IN "
                  "('new','matched')",
                  {a.ID})
          .get<int64_t>(0) == 0)
    return leer;
  std::vector<PaypalTransaction> txs;
  std::vector<int64_t> ids;
  for (const auto& r : db.query(
           "SELECT `id`, `paypal_transaction_id`, COALESCE(`transaction_event_code`, ''), COALESCE(`transaction_status`, "
           "''), `transaction_date`, `amount`, `fee_amount`, `gross_amount`, COALESCE(`currency`, 'EUR'), "
           "COALESCE(`counterparty_name`, ''), COALESCE(`counterparty_email`, ''), COALESCE(`reference`, ''), "
           "COALESCE(`invoice_number`, ''), COALESCE(`paypal_reference_id`, '') FROM `paypal_import_transactions` WHERE "
           "`paypal_account_id` = ? AND `status` IN ('new','matched') ORDER BY `transaction_date`, `id`",
           {a.ID})) {
    PaypalTransaction t;
    ids.push_back(r.get<int64_t>(0));
    t.PaypalTransactionID = r.get<std::string>(1);
    t.EventCode = r.get<std::string>(2);
    t.Status = r.get<std::string>(3);
    t.TransactionDate = r.get<std::string>(4).substr(0, 19);
    t.Amount = r.get<double>(5);
    t.FeeAmount = r.get<double>(6);
    t.GrossAmount = r.get<double>(7);
    // A gross amount of 0 is derived from net and fee. Fees are negative here, so subtracting adds
    // them back: 25 - (-0.85) = 25.85.
    if (t.GrossAmount == 0) t.GrossAmount = money::Round2(t.Amount - t.FeeAmount);
    t.Currency = r.get<std::string>(8);
    t.CounterpartyName = r.get<std::string>(9);
    t.CounterpartyEmail = r.get<std::string>(10);
    t.Reference = r.get<std::string>(11);
    t.InvoiceNumber = r.get<std::string>(12);
    t.PaypalReferenceID = r.get<std::string>(13);
    txs.push_back(std::move(t));
  }
  // The key is the time cut to seconds; the stable sort keeps the order of the query for rows of
  // the same second.
  std::stable_sort(txs.begin(), txs.end(),
                   [](const auto& x, const auto& y) { return x.TransactionDate < y.TransactionDate; });
  PaypalImportErgebnis e = ImportierePaypalPositionen(db, a, txs, "paypal_alt",
                                                      "Übernahme aus dem früheren PayPal-Abgleich", userID);
  // Runs only after the import has returned, so an exception there leaves the rows open for
  // another attempt. The status condition spares a row that was booked in the meantime.
  for (int64_t id : ids)
    db.exec("UPDATE `paypal_import_transactions` SET `status` = 'ignored', `match_type` = 'in_bankimport' WHERE `id` = "
            "? AND `status` IN ('new','matched')",
            {id});
  return e;
}

}  // namespace kh::finance
