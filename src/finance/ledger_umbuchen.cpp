/*
 * Moves a payment that is already booked to another day or another money account, so that it
 * matches the bank statement. Within the booked month the row itself can be changed, with the old
 * values logged; otherwise the payment is reversed and booked again under a derived number. Both
 * ways load the payment through the same helper, which refuses reversed rows and sub-bookings, and
 * both work inside the caller's transaction. A separate check answers beforehand, as text, whether
 * fiscal years or sub-bookings stand in the way; the two writing methods do not rely on it and
 * test again.
 */
#include <cstdio>

#include "common/strings.h"
#include "finance/geschaeftsjahre.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "korrektur/korrektur.h"
#include "finance/ausgang_offen.h"

namespace kh::finance {

using namespace ledgerdetail;

namespace {

// The payment as loaded, with NULL flattened: 0 in betrieb means no business, and an empty string
// means that the import field, match key, note or value date is not set.
struct Zahlungsbuchung {
  Booking b;
  int64_t betrieb = 0;
  int64_t fiscalYear = 0;
  bool yearClosed = false;
  std::string importFile, importedAt, bankKey, paypalKey, notes, valueDate;
  std::optional<int64_t> bankAccount;
};

// Reads the columns by position, so a change to the SELECT list must shift the indexes below it.
// The LEFT JOIN keeps a payment whose fiscal year row is missing; it then counts as not closed.
Zahlungsbuchung ledgerLadeZahlung(db::Session& h, int64_t id) {
  Zahlungsbuchung z;
  db::Row r;
  try {
    r = h.queryRow(
        "SELECT b.`id`, COALESCE(b.`booking_number`,''), b.`booking_date`, b.`description`, b.`debit_account_id`, "
        "b.`credit_account_id`, b.`amount`, b.`cost_center_id`, b.`reference`, b.`source_type`, b.`source_id`, "
        "COALESCE(b.`betrieb_id`,0), b.`fiscal_year_id`, COALESCE(f.`is_closed`,0), COALESCE(b.`is_storno`,0), "
        "b.`is_cancelled`, COALESCE(b.`cancel_booking_id`,0), COALESCE(b.`parent_booking_id`,0), "
        "COALESCE(b.`import_file_name`,''), COALESCE(CAST(b.`imported_at` AS CHAR),''), "
        "COALESCE(b.`bank_import_match_key`,''), COALESCE(b.`paypal_import_match_key`,''), COALESCE(b.`notes`,''), "
        "b.`bank_account_id`, b.`value_date` FROM `bookings` b LEFT JOIN `fiscal_years` f ON f.`id` = b.`fiscal_year_id` WHERE b.`id` = ?",
        {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Zahlungsbuchung nicht gefunden: ") + e.what(), std::current_exception());
  }
  z.b.ID = r.get<int64_t>(0);
  z.b.BookingNumber = r.get<std::string>(1);
  z.b.BookingDate = normalizeDate(r.at(2));
  z.b.Description = r.get<std::string>(3);
  z.b.DebitAccountID = r.get<int64_t>(4);
  z.b.CreditAccountID = r.get<int64_t>(5);
  z.b.Amount = r.get<double>(6);
  z.b.CostCenterID = r.opt<int64_t>(7);
  z.b.Reference = r.opt<std::string>(8);
  z.b.SourceType = r.opt<std::string>(9);
  z.b.SourceID = r.opt<int64_t>(10);
  z.betrieb = r.get<int64_t>(11);
  z.fiscalYear = r.get<int64_t>(12);
  z.yearClosed = r.get<int64_t>(13) != 0;
  // Three marks are tested because a row can be out of play in different ways: it is itself a
  // reversal, it is flagged as cancelled, or it is linked to a cancelling booking. All give the
  // same message.
  if (r.get<int64_t>(14) != 0 || r.get<int64_t>(15) != 0 || r.get<int64_t>(16) > 0)
    throw Error("die Zahlungsbuchung " + z.b.BookingNumber + " ist bereits storniert");
  if (r.get<int64_t>(17) > 0) throw Error("die Buchung " + z.b.BookingNumber + " ist eine Unterbuchung");
  z.importFile = r.get<std::string>(18);
  z.importedAt = r.get<std::string>(19);
  z.bankKey = r.get<std::string>(20);
  z.paypalKey = r.get<std::string>(21);
  z.notes = r.get<std::string>(22);
  z.bankAccount = r.opt<int64_t>(23);
  if (!r.at(24).isNull()) z.valueDate = normalizeDate(r.at(24));
  return z;
}

// Counts only sub-bookings that are not reversed, so a payment whose sub-bookings have all been
// cancelled can be moved again.
int64_t ledgerKinder(db::Session& h, int64_t id) {
  return h.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `parent_booking_id` = ? AND COALESCE(`cancel_booking_id`,0) = 0",
                    {id})
      .get<int64_t>(0);
}

// Accepts only real calendar days as YYYY-MM-DD. Length and digits are tested first, which keeps
// the indexing in range and std::stoi from throwing.
bool ledgerGueltigesDatum(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  int y = std::stoi(d.substr(0, 4)), m = std::stoi(d.substr(5, 2)), t = std::stoi(d.substr(8, 2));
  static const int tage[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table grants February 29 days and the last line takes the 29th back outside leap years:
  // 2026-02-29 passes here and is refused there, 2024-02-29 passes both.
  if (m < 1 || m > 12 || t < 1 || t > tage[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && t == 29 && !leap);
}

// Cuts off a time of day: "2026-03-05 14:30:00" becomes "2026-03-05".
std::string ledgerNeuesDatum(const ZahlungsUmbuchung& u) { return trim(u.Datum).substr(0, 10); }

}  // namespace

// Compares the "YYYY-MM" prefix, so 2026-03-31 and 2026-04-01 differ although they are one day
// apart. Text shorter than seven characters never matches, not even two empty strings.
bool GleicherMonat(const std::string& a, const std::string& b) {
  std::string x = trim(a), y = trim(b);
  if (x.size() < 7 || y.size() < 7) return false;
  return x.substr(0, 7) == y.substr(0, 7);
}

// Returns the reason against a move, or "" if it finds none; failures while loading also come back
// as text. The month rule, the accounts and the cash balance are not looked at here, so "" does
// not promise that the writing methods will accept the move.
std::string PruefeZahlungsUmbuchung(const db::DB& db, int64_t bookingID, const std::string& datum) {
  auto s = db.conn();
  Zahlungsbuchung z;
  try {
    z = ledgerLadeZahlung(s, bookingID);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (z.yearClosed) return "das Geschäftsjahr der bisherigen Zahlung (" + germanDate(z.b.BookingDate) + ") ist abgeschlossen";
  int64_t kinder = 0;
  try {
    kinder = ledgerKinder(s, bookingID);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (kinder > 0) return "die Zahlungsbuchung hat Unterbuchungen";
  std::string neu = trim(datum).substr(0, 10);
  // Both ends of a year are inclusive; should years overlap, the one with the lowest id decides.
  auto y = s.queryOpt("SELECT `is_closed` FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ? ORDER BY `id` LIMIT 1",
                      {neu, neu});
  if (!y) return "für den " + germanDate(neu) + " ist kein Geschäftsjahr angelegt";
  if (y->get<int64_t>(0) != 0) return "das Geschäftsjahr zum " + germanDate(neu) + " ist abgeschlossen";
  return "";
}

// Changes the payment in place, keeping its number, amount and description. The log entry and the
// row are written before the last checks, so the caller must roll the transaction back when this
// throws.
void BookingRepository::ZahlungsbuchungAendernTx(db::Tx& tx, int64_t bookingID, const ZahlungsUmbuchung& u) const {
  std::string neu = ledgerNeuesDatum(u);
  if (!ledgerGueltigesDatum(neu)) throw Error("ungültiges Zahlungsdatum " + quote(neu));
  if (u.GeldkontoID <= 0) throw Error("kein Geldkonto angegeben");
  Zahlungsbuchung z = ledgerLadeZahlung(tx, bookingID);
  if (!GleicherMonat(z.b.BookingDate, neu))
    throw Error("das Datum " + germanDate(neu) + " liegt nicht im Monat der Buchung (" + germanDate(z.b.BookingDate) +
                ") – bitte über Storno und neue Buchung korrigieren");
  if (z.yearClosed)
    throw Error("das Geschäftsjahr der Zahlung (" + germanDate(z.b.BookingDate) + ") ist abgeschlossen – sie lässt sich nicht mehr ändern");
  if (ledgerKinder(tx, bookingID) > 0)
    throw Error("die Zahlungsbuchung " + z.b.BookingNumber + " hat Unterbuchungen und lässt sich hier nicht ändern");
  std::pair<int64_t, bool> y;
  // Transient database errors pass through unchanged so that a caller can still recognise them as
  // such; other failures become plain refusals.
  try {
    y = fiscalYearForTx(tx, neu);
  } catch (const KeinGeschaeftsjahr& e) {
    throw Error(e.what());
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    throw Error(kNoYearMsg);
  }
  if (y.second) throw Error(kClosedYearMsg);
  // Only the money side is replaced. With debit 7, credit 9 and new money account 12, GeldImSoll
  // gives 12 against 9 and altGeld 7; without it, 7 against 12 and altGeld 9.
  int64_t soll = u.GeldImSoll ? u.GeldkontoID : z.b.DebitAccountID;
  int64_t haben = u.GeldImSoll ? z.b.CreditAccountID : u.GeldkontoID;
  int64_t altGeld = u.GeldImSoll ? z.b.DebitAccountID : z.b.CreditAccountID;
  if (soll == haben) throw Error("Soll und Haben wären dasselbe Konto");
  // The payment moves from its old day and accounts to the new ones.
  KassenPruefung kasse(tx);
  // The negated amount takes the payment off its old day: 50.00 is entered as -50.00 there and as
  // 50.00 on the new day. The verdict waits for pruefen() at the end.
  kasse.buchung(z.b.DebitAccountID, z.b.CreditAccountID, z.b.BookingDate, -z.b.Amount);
  kasse.buchung(soll, haben, neu, z.b.Amount);
  try {
    bookingAccountTypeTx(tx, u.GeldkontoID);
  } catch (const std::exception&) {
    throw Error("das Geldkonto ist ungültig");
  }
  std::string grund = trim(u.Grund).empty() ? "an den Kontoauszug angeglichen" : trim(u.Grund);
  std::string zeile = "Geändert am " + localNow("%d.%m.%Y %H:%M") + ": " + grund + " (vorher " + germanDate(z.b.BookingDate);
  if (altGeld != u.GeldkontoID) {
    auto nr = tx.queryOpt("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {altGeld});
    zeile += ", Konto " + (nr ? nr->get<std::string>(0) : std::string());
  }
  zeile += ")";
  std::string alt = trim(z.notes);
  std::string notes = alt.empty() ? zeile : alt + "\n" + zeile;
  // Import data already on the payment wins. The new bank key is used only if neither key is set;
  // with just a PayPal key present, the bank key stays empty.
  std::string key = (z.bankKey.empty() && z.paypalKey.empty()) ? u.BankImportMatchKey : z.bankKey;
  std::string file = z.importFile.empty() ? u.ImportFileName : z.importFile;
  std::string at = z.importedAt.empty() ? u.ImportedAt : z.importedAt;
  // Every changed column is logged with old and new value in the same
  // transaction, before the row changes: the database lets a booked row
  // change only as its newest log entry says.
  std::vector<korrektur::Aenderung> log;
  auto add = [&](const char* feld, const std::string& a, const std::string& n) {
    if (a != n) log.push_back({"booking", bookingID, feld, a, n, "", ""});
  };
  add("booking_date", z.b.BookingDate, neu);
  add("value_date", z.valueDate, neu);
  add("debit_account_id", std::to_string(z.b.DebitAccountID), std::to_string(soll));
  add("credit_account_id", std::to_string(z.b.CreditAccountID), std::to_string(haben));
  add("fiscal_year_id", std::to_string(z.fiscalYear), std::to_string(y.first));
  add("bank_account_id", z.bankAccount ? std::to_string(*z.bankAccount) : "", korrektur::Wert(u.BankAccountID));
  // With no differing column nothing is logged, yet the UPDATE below still runs for the note and
  // the import fields.
  if (!log.empty()) {
    // The log needs a reason of some length; a short one gets the default.
    std::string logGrund = grund.size() >= 5 ? grund : std::string("an den Kontoauszug angeglichen");
    korrektur::Schreiben(tx, "booking", bookingID, logGrund, u.UserID, "", log);
  }
  db::ExecResult r;
  try {
    r = tx.exec(
        "UPDATE `bookings` SET `booking_date` = ?, `value_date` = ?, `debit_account_id` = ?, `credit_account_id` = ?, "
        "`fiscal_year_id` = ?, `bank_account_id` = ?, `notes` = ?, `bank_import_match_key` = ?, `import_file_name` = ?, "
        "`imported_at` = ? WHERE `id` = ? AND COALESCE(`cancel_booking_id`,0) = 0",
        {neu, neu, soll, haben, y.first, idOrNull(u.BankAccountID), notes, textOrNull(key), textOrNull(file),
         textOrNull(at), bookingID});
  } catch (const std::exception& e) {
    throw Error(std::string("Zahlungsbuchung konnte nicht geändert werden: ") + e.what(), std::current_exception());
  }
  // The appended note line alters the row on every call, so zero affected rows means the WHERE
  // clause found no unreversed booking.
  if (r.rowsAffected == 0) throw Error("die Zahlungsbuchung " + z.b.BookingNumber + " ist bereits storniert");
  BuchungOffenVormerken(tx, bookingID);
  kasse.pruefen();
}

// Leaves the old payment's day and accounts as booked, writes a reversal and a new booking, and
// returns the new booking's id. There is no month limit here. A failure after the reversal leaves
// it written, so the caller must roll back.
int64_t BookingRepository::ZahlungsbuchungUmbuchenTx(db::Tx& tx, int64_t bookingID, const ZahlungsUmbuchung& u) const {
  std::string neu = ledgerNeuesDatum(u);
  if (!ledgerGueltigesDatum(neu)) throw Error("ungültiges Zahlungsdatum " + quote(neu));
  if (u.GeldkontoID <= 0) throw Error("kein Geldkonto angegeben");
  Zahlungsbuchung z = ledgerLadeZahlung(tx, bookingID);
  // The year's lock is taken before the reversal is written.
  try {
    auto y = fiscalYearForTx(tx, z.b.BookingDate);
    // Loading judged the year by the row's fiscal_year_id, this call goes by the date. The flag is
    // only ever set, so either one being closed refuses the move.
    if (y.second) z.yearClosed = true;
  } catch (const db::NoRows&) {
    // no fiscal year holds the old date: there is no year to lock or to find closed
  }
  if (z.yearClosed)
    throw Error("das Geschäftsjahr der bisherigen Zahlung (" + germanDate(z.b.BookingDate) +
                ") ist abgeschlossen – sie lässt sich nicht mehr umbuchen");
  if (ledgerKinder(tx, bookingID) > 0)
    throw Error("die Zahlungsbuchung " + z.b.BookingNumber + " hat Unterbuchungen und lässt sich hier nicht umbuchen");
  int64_t soll = u.GeldImSoll ? u.GeldkontoID : z.b.DebitAccountID;
  int64_t haben = u.GeldImSoll ? z.b.CreditAccountID : u.GeldkontoID;
  if (soll == haben) throw Error("Soll und Haben wären dasselbe Konto");
  // Reversal and new booking are judged together: the old payment's day
  // may only stand below zero until the new one is written.
  KassenPruefung kasse(tx);
  // Money leaves these two accounts: the reversal takes it back out of the old debit account, and
  // the new booking credits the other.
  kasse.kontoSperren(z.b.DebitAccountID);
  kasse.kontoSperren(haben);
  // Tries the base, then base2 up to base50: after "X-K" comes "X-K2". The -KS and -K candidates
  // can never coincide, so both numbers can be picked before either row is written.
  auto frei = [&](const std::string& base) {
    for (int i = 1; i <= 50; ++i) {
      std::string n = i == 1 ? base : base + std::to_string(i);
      if (!tx.queryOpt("SELECT 1 FROM `bookings` WHERE `booking_number` = ?", {n})) return n;
    }
    throw Error("keine freie Buchungsnummer zu " + base);
  };
  std::string ks = frei(z.b.BookingNumber + "-KS");
  std::string k = frei(z.b.BookingNumber + "-K");
  std::string grund = trim(u.Grund).empty() ? "Zahlung an Kontoauszug angeglichen" : trim(u.Grund);
  // The reversal carries the old payment's own date and fiscal year, which is why that year must
  // still be open.
  insertStornoTx(tx, ks, z.fiscalYear, z.b.BookingDate, grund, z.b, std::nullopt, u.UserID,
                 z.betrieb > 0 ? std::optional<int64_t>(z.betrieb) : std::nullopt);
  CreateInput in;
  in.BookingDate = in.ValueDate = neu;
  in.Description = z.b.Description;
  in.Amount = z.b.Amount;
  in.CostCenterID = z.b.CostCenterID.value_or(0);
  in.Reference = z.b.Reference.value_or("");
  in.BetriebID = z.betrieb;
  // Keeping the source ties the new booking to the same document as the old one.
  in.SourceType = z.b.SourceType.value_or("");
  in.SourceID = z.b.SourceID.value_or(0);
  in.DebitAccountID = soll;
  in.CreditAccountID = haben;
  in.BookingNumber = k;
  in.Notes = "Korrektur von " + z.b.BookingNumber + " (" + germanDate(z.b.BookingDate) + "): " + grund;
  in.CreatedBy = u.UserID;
  in.IsAutoGenerated = true;
  in.BankAccountID = u.BankAccountID;
  // Unlike the change in place, the import fields come from the request alone; those of the old
  // payment are not carried over.
  in.ImportFileName = u.ImportFileName;
  in.ImportedAt = u.ImportedAt;
  in.BankImportMatchKey = u.BankImportMatchKey;
  const int64_t id = CreateTx(tx, in);
  // Runs after both rows are written, so that the old day is judged with the replacement included.
  kasse.pruefen();
  return id;
}

}  // namespace kh::finance
