/*
 * Stores provisions and, when asked, posts their formation and their dissolution to the ledger.
 * Create debits an expense account and credits the provision account; Dissolve debits the
 * provision account, credits account 4080 and turns the status from open to dissolved. Each of the
 * two does its posting and its row change in one transaction under db::mitWiederholung, so neither
 * is kept without the other. Update relies on the stored booking id to tell whether amount and
 * date are still free to change.
 */
#include "finance/anlagen/rueckstellungen.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "fmtde/fmtde.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "money/money.h"
#include "schema/datenarten.h"

namespace kh::finance {

using ledgerdetail::idOrNull;
using ledgerdetail::textOrNull;

namespace {

// scanProvision reads these columns by position, so both have to change together. `bookings` is
// joined twice, as fb for the formation and as db for the dissolution; LEFT JOIN keeps provisions
// that have no booking or no account.
const char* const kProvisionSelect =
    "SELECT p.`id`, p.`label`, p.`provision_type`, p.`amount`, p.`formed_date`, p.`status`, p.`account_id`, "
    "c.`account_number`, c.`name`, p.`expense_account_id`, p.`booking_id`, fb.`booking_number`, p.`dissolve_date`, "
    "p.`dissolve_booking_id`, db.`booking_number`, p.`note`, p.`betrieb_id` FROM `provisions` p LEFT JOIN "
    "`chart_of_accounts` c ON "
    "c.`id` = p.`account_id` LEFT JOIN `bookings` fb ON fb.`id` = p.`booking_id` LEFT JOIN `bookings` db ON db.`id` = "
    "p.`dissolve_booking_id`";

Provision scanProvision(const db::Row& r) {
  Provision p;
  p.ID = r.get<int64_t>(0);
  p.Label = r.get<std::string>(1);
  p.ProvisionType = r.opt<std::string>(2);
  p.Amount = r.get<double>(3);
  p.FormedDate = normalizeDate(r.at(4));
  p.Status = r.get<std::string>(5);
  p.AccountID = r.opt<int64_t>(6);
  p.AccountNumber = r.opt<std::string>(7);
  p.AccountName = r.opt<std::string>(8);
  p.ExpenseAccountID = r.opt<int64_t>(9);
  p.BookingID = r.opt<int64_t>(10);
  p.FormBookingNumber = r.opt<std::string>(11);
  // Set only when there is a date, so an open provision has no DissolveDate instead of an empty
  // one.
  if (std::string d = normalizeDate(r.at(12)); !d.empty()) p.DissolveDate = d;
  p.DissolveBookingID = r.opt<int64_t>(13);
  p.DissolveBookingNum = r.opt<std::string>(14);
  p.Note = r.opt<std::string>(15);
  // A business id of 0 is treated like NULL: the provision belongs to no particular business.
  if (const auto b = r.opt<int64_t>(16); b && *b > 0) p.BetriebID = b;
  return p;
}

// The provision account: "3070", else the one with the report key.
int64_t rueckstellungskonto(db::Session& s) {
  // 0 stands for "not found" on both ways, so callers test a single value. Only NotFound is turned
  // into 0; a database error still reaches the caller.
  if (int64_t id = AccountByNumber(s, {"3070"})) return id;
  try {
    return AccountByReportKey(s, "provisions");
  } catch (const NotFound&) {
    return 0;  // no provision account: stored without a booking
  }
}

void pruefen(const std::string& label, double amount) {
  // The negated comparison refuses NaN together with zero and negative amounts; isfinite is there
  // for infinity, which is greater than 0.
  if (trim(label).empty() || !(amount > 0) || !std::isfinite(amount))
    throw Invalid("bitte Bezeichnung und gültigen Betrag angeben");
}

std::string kleinschrift(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of UTF-8 umlauts can be as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

ProvisionListe ProvisionRepository::List(const std::string& suche, const std::string& status,
                                         const std::optional<std::vector<int64_t>>& betriebe) const {
  ProvisionListe out;
  db::Rows rows;
  try {
    // has_value() is passed separately because value_or turns "no restriction" into an empty list,
    // which by itself could not be told from "no business".
    rows = DB.query(std::string(kProvisionSelect) + " WHERE " +
                    schema::BetriebBedingung("provisions", "p", betriebe.has_value(), betriebe.value_or(std::vector<int64_t>{})) +
                    " ORDER BY p.`status`, p.`formed_date` DESC, p.`id` DESC");
  } catch (const std::exception& e) {
    throw Error(std::string("Rückstellungen konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  const std::string s = kleinschrift(trim(suche));
  for (const auto& r : rows) {
    Provision p = scanProvision(r);
    // Added before the filters, so the total covers the open provisions of the chosen businesses
    // whatever is searched for: with 500 and 300 open and a search that finds only the first, one
    // row is listed but OffenSumme is 800. An empty status counts as open.
    if (p.Status == "open" || p.Status.empty()) out.OffenSumme += p.Amount;
    if (!status.empty() && p.Status != status) continue;
    if (!s.empty() &&
        kleinschrift(p.Label + " " + p.ProvisionType.value_or("") + " " + p.Note.value_or("")).find(s) == std::string::npos)
      continue;
    out.Zeilen.push_back(std::move(p));
  }
  out.OffenSumme = money::Round2(out.OffenSumme);
  return out;
}

Provision ProvisionRepository::Get(int64_t id) const {
  return scanProvision(DB.queryRow(std::string(kProvisionSelect) + " WHERE p.`id` = ?", {id}));
}

// Returns the new id and whether a booking was made. The input is checked before the transaction
// starts, the provision account inside it.
std::pair<int64_t, bool> ProvisionRepository::Create(const std::string& label, const std::string& typ, double amount,
                                                     const std::string& datum, const std::string& note, bool buchen,
                                                     int64_t expenseAccountID, int64_t userID, int64_t betriebID) const {
  pruefen(label, amount);
  // A day of the calendar, German or ISO: "abc", "2028-02-31" or "-5" is
  // refused, never stored as the day of the dissolution.
  const std::string tag = trim(datum).empty() ? uhr::heuteISO() : fmtde::formDatum(datum, "Auflösungsdatum");
  // A posting asked for is made or the whole provision is refused: it is
  // never stored unbooked without a word.
  if (buchen && expenseAccountID <= 0)
    throw Invalid("„Aufwandskonto“: Für „Sofort buchen“ bitte ein Aufwandskonto wählen.");
  // Everything that changes is declared inside the block, so a repeated attempt starts without the
  // booking id of the one before.
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    // Looked up even without a posting, because the account is stored with the provision; Dissolve
    // can fall back on it later.
    int64_t konto = rueckstellungskonto(tx);
    if (buchen && konto <= 0)
      throw Invalid("Kein Rückstellungskonto im Kontenrahmen: Die Rückstellung kann nicht gebucht werden.");
    int64_t buchung = 0;
    if (buchen && expenseAccountID > 0 && konto > 0) {
      // Forming a provision is an expense now for a later payment: debit the expense account,
      // credit the provision account. No tax is involved, so gross and net are the same amount.
      ExactBookingInput b;
      b.BookingDate = b.ValueDate = tag;
      b.Description = "Rückstellung gebildet: " + label;
      b.DebitAccountID = expenseAccountID;
      b.CreditAccountID = konto;
      b.Amount = b.GrossAmount = b.NetAmount = money::Round2(amount);
      b.CreatedBy = userID;
      b.SourceType = "provision";
      b.BetriebID = std::max<int64_t>(0, betriebID);
      buchung = BookingRepository(db::DB{}).CreateExactBookingTx(tx, b);
    }
    int64_t id = 0;
    try {
      // The insert follows the posting because it stores the booking's id. The expense account is
      // stored only if something was posted to it; otherwise the column stays NULL.
      id = tx.exec("INSERT INTO `provisions` (`label`, `provision_type`, `amount`, `formed_date`, `status`, "
                   "`account_id`, `expense_account_id`, `booking_id`, `note`, `created_by`, `betrieb_id`) VALUES "
                   "(?,?,?,?,'open',?,?,?,?,?,?)",
                   {label, textOrNull(typ), money::Round2(amount), tag, idOrNull(konto),
                    buchung > 0 ? db::Value(expenseAccountID) : db::Value(), idOrNull(buchung), textOrNull(note),
                    idOrNull(userID), idOrNull(betriebID)})
               .lastInsertId;
    } catch (const std::exception& e) {
      throw Error(std::string("Rückstellung konnte nicht angelegt werden: ") + e.what(), std::current_exception());
    }
    tx.commit();
    return std::pair<int64_t, bool>{id, buchung > 0};
  });
}

void ProvisionRepository::Update(int64_t id, const std::string& label, const std::string& typ, double amount,
                                 const std::string& datum, const std::string& note) const {
  pruefen(label, amount);
  const std::string tag = trim(datum).empty() ? uhr::heuteISO() : trim(datum);
  // A booked formation keeps the amount and date it was booked with.
  auto p = DB.queryOpt("SELECT `booking_id`, `amount`, `formed_date` FROM `provisions` WHERE `id` = ?", {id});
  // Amounts are kept to the cent, so a real change is at least 0.01; the tolerance of 0.004 lets
  // floating-point noise through and still catches 100.00 against 100.01. Label, type and note
  // stay editable after the booking.
  if (p && !p->at(0).isNull() &&
      (std::fabs(p->get<double>(1) - money::Round2(amount)) > 0.004 || normalizeDate(p->at(2)) != tag))
    throw Conflict("Die Bildung dieser Rückstellung ist gebucht: Betrag und Datum lassen sich nicht mehr ändern.");
  try {
    DB.exec("UPDATE `provisions` SET `label` = ?, `provision_type` = ?, `amount` = ?, `formed_date` = ?, `note` = ? "
            "WHERE `id` = ?",
            {label, textOrNull(typ), money::Round2(amount), tag, textOrNull(note), id});
  } catch (const std::exception& e) {
    throw Error(std::string("Rückstellung konnte nicht aktualisiert werden: ") + e.what(), std::current_exception());
  }
}

bool ProvisionRepository::Dissolve(int64_t id, const std::string& datum, bool buchen, int64_t userID) const {
  // A day of the calendar, German or ISO: "abc", "2028-02-31" or "-5" is
  // refused, never stored as the day of the dissolution.
  const std::string tag = trim(datum).empty() ? uhr::heuteISO() : fmtde::formDatum(datum, "Auflösungsdatum");
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    // Read inside the transaction, so that amount, account and status belong to the state being
    // dissolved.
    auto r = tx.queryOpt(std::string(kProvisionSelect) + " WHERE p.`id` = ?", {id});
    if (!r) throw NotFound("Rückstellung nicht gefunden");
    Provision p = scanProvision(*r);
    if (p.Status != "open") throw Conflict("Rückstellung ist bereits aufgelöst");
    int64_t buchung = 0;
    if (buchen) {
      int64_t soll = rueckstellungskonto(tx);
      // The current chart of accounts has priority; the account stored at creation is used only if
      // the lookup finds none.
      if (soll == 0) soll = p.AccountID.value_or(0);
      if (soll == 0) throw Invalid("Für die gebuchte Auflösung fehlt das Rückstellungskonto 3070 im Kontenrahmen.");
      int64_t haben = AccountByNumber(tx, {"4080"});
      if (haben == 0)
        throw Invalid("Für die gebuchte Auflösung fehlt das Ertragskonto 4080 im Kontenrahmen.");
      // Releases the whole amount as income: debit the provision account, credit 4080. SourceID
      // ties the booking to the provision, which already has its id here, unlike in Create.
      ExactBookingInput b;
      b.BookingDate = b.ValueDate = tag;
      b.Description = "Rückstellung aufgelöst: " + p.Label;
      b.DebitAccountID = soll;
      b.CreditAccountID = haben;
      b.Amount = b.GrossAmount = b.NetAmount = money::Round2(p.Amount);
      b.SourceID = id;
      b.CreatedBy = userID;
      b.SourceType = "provision";
      b.BetriebID = p.BetriebID.value_or(0);
      buchung = BookingRepository(db::DB{}).CreateExactBookingTx(tx, b);
    }
    // The status is tested once more in the statement itself. If another process dissolved the
    // provision after the read above, no row matches, the exception leaves before the commit and
    // this booking is not kept.
    auto u = tx.exec("UPDATE `provisions` SET `status` = 'dissolved', `dissolve_date` = ?, `dissolve_booking_id` = ? "
                     "WHERE `id` = ? AND `status` = 'open'",
                     {tag, idOrNull(buchung), id});
    if (u.rowsAffected != 1) throw Conflict("Rückstellung ist bereits aufgelöst");
    tx.commit();
    return buchung > 0;
  });
}

void ProvisionRepository::Delete(int64_t id) const { DB.exec("DELETE FROM `provisions` WHERE `id` = ?", {id}); }

}  // namespace kh::finance
