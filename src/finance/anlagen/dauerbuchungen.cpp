/*
 * Turns templates for repeating bookings into ledger bookings, one for each due date. Save checks
 * a template before it reaches `recurring_bookings`; a run reads it back with kDauerSelect and
 * scanDauerbuchung, tests it with Faellig, posts it through bucheTermin and moves its due date on
 * with DauerbuchungNaechsteFaelligkeit. Dates travel as ISO text of ten characters, so comparing
 * strings compares days, and the date helpers answer "" when they cannot compute. Both
 * BucheFaellige overloads and BucheAlleFaelligen end in bucheFaelligeIn, which holds dauerMu for
 * the whole run of a template.
 */
#include "finance/anlagen/dauerbuchungen.h"
#include "schema/regel.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/gemeldet.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

using ledgerdetail::idOrNull;
using ledgerdetail::textOrNull;
namespace chr = std::chrono;

namespace {

// One run at a time in this process; other processes meet the row lock.
std::mutex dauerMu;

// The trailing %c exists to catch text after the day: "2026-1-15x" has ten characters but fills
// four fields, not three, and is refused. ok() then drops days the calendar lacks, such as
// 2026-02-30.
std::optional<chr::year_month_day> datum(const std::string& s) {
  int y = 0;
  unsigned m = 0, d = 0;
  char rest = 0;
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &rest) != 3) return std::nullopt;
  chr::year_month_day t{chr::year{y}, chr::month{m}, chr::day{d}};
  if (!t.ok()) return std::nullopt;
  return t;
}

// Zero padding keeps month and day at two digits; without it "2026-9-01" would sort after
// "2026-10-01" in the string comparisons of Faellig and Termine.
std::string text(chr::year_month_day t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(t.year()), unsigned(t.month()), unsigned(t.day()));
  return buf;
}

// Cuts a time of day off the column's text. An empty or shorter text passes through unchanged, and
// an empty EndDate then means the series has no end.
std::string dauerDatum(const db::Value& v) {
  std::string s = trim(normalizeDate(v));
  return s.substr(0, 10);
}

// The column order is a contract with scanDauerbuchung, which reads by position: insert a column
// here and every later index there shifts. The LEFT JOINs keep a template listed when an account
// row is gone, and COALESCE turns its number and name into "". The text ends before WHERE so that
// each caller can append its own condition.
const char* const kDauerSelect =
    "SELECT r.`id`, r.`betrieb_id`, r.`title`, r.`debit_account_id`, r.`credit_account_id`, "
    "COALESCE(d.`account_number`, ''), COALESCE(d.`name`, ''), COALESCE(c.`account_number`, ''), COALESCE(c.`name`, "
    "''), r.`amount`, r.`vat_rate`, r.`vat_mode`, COALESCE(r.`cost_center_id`, 0), r.`interval_months`, "
    "r.`start_date`, r.`end_date`, r.`next_due_date`, r.`last_booked_date`, r.`auto_book`, r.`is_active`, "
    "COALESCE(r.`description`, '') FROM `recurring_bookings` r LEFT JOIN `chart_of_accounts` d ON d.`id` = "
    "r.`debit_account_id` LEFT JOIN `chart_of_accounts` c ON c.`id` = r.`credit_account_id`";

Dauerbuchung scanDauerbuchung(const db::Row& r) {
  Dauerbuchung d;
  d.ID = r.get<int64_t>(0);
  d.BetriebID = r.get<int64_t>(1);
  d.Title = r.get<std::string>(2);
  d.DebitAccountID = r.get<int64_t>(3);
  d.CreditAccountID = r.get<int64_t>(4);
  // trim removes the joining space when number or name is empty, so a missing account gives "" and
  // not " ".
  d.DebitLabel = trim(r.get<std::string>(5) + " " + r.get<std::string>(6));
  d.CreditLabel = trim(r.get<std::string>(7) + " " + r.get<std::string>(8));
  d.Amount = r.get<double>(9);
  d.VatRate = r.get<double>(10);
  d.VatMode = r.get<std::string>(11);
  d.CostCenterID = r.get<int64_t>(12);
  d.IntervalMonths = int(r.get<int64_t>(13));
  d.StartDate = dauerDatum(r.at(14));
  d.EndDate = dauerDatum(r.at(15));
  d.NextDueDate = dauerDatum(r.at(16));
  d.LastBookedDate = dauerDatum(r.at(17));
  d.AutoBook = r.get<int64_t>(18) != 0;
  d.IsActive = r.get<int64_t>(19) != 0;
  d.Description = r.get<std::string>(20);
  return d;
}

}  // namespace

// Callers count n from the start of the series, not from the previous occurrence, so a clamped day
// recovers: start 2026-01-31 gives 2026-02-28 for n = 1 and 2026-03-31 again for n = 2.
std::string monatsTag(const std::string& start, int n) {
  auto s = datum(start);
  if (!s) return "";
  // Adding months to a year_month carries into the year: 2026-11 plus 3 is 2027-02. The day is
  // left out until the target month's length is known.
  chr::year_month erster = chr::year_month{s->year(), s->month()} + chr::months{n};
  chr::day letzter = chr::year_month_day_last{erster.year(), chr::month_day_last{erster.month()}}.day();
  return text({erster.year(), erster.month(), std::min(letzter, s->day())});
}

std::string DauerbuchungNaechsteFaelligkeit(const std::string& start, const std::string& current, int interval) {
  auto s = datum(start), c = datum(current);
  if (!s || !c || interval <= 0) return "";
  // Counts the months between the two dates by year and month alone and divides them into full
  // intervals. Start 2026-01-31, current 2026-04-30, interval 3: (0 + 4 - 1) / 3 = 1, so k = 2 and
  // the candidate is 2026-07-31.
  int e = (12 * (int(c->year()) - int(s->year())) + int(unsigned(c->month())) - int(unsigned(s->month()))) / interval;
  int k = e + 1;
  std::string kandidat = monatsTag(start, interval * k);
  while (!(kandidat > current)) kandidat = monatsTag(start, interval * ++k);
  return kandidat;
}

// Names the period for the booking text. Text that is no date comes back unchanged; intervals
// other than 3 and 12 are named by the month of the due date, so a half-yearly booking due in July
// 2026 reads "Juli 2026".
std::string dauerPeriode(const std::string& d, int interval) {
  auto t = datum(d);
  if (!t) return d;
  static const char* const monate[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                       "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  int jahr = int(t->year());
  unsigned monat = unsigned(t->month());
  if (interval == 12) return std::to_string(jahr);
  // Integer division groups the months in threes: May gives (5 - 1) / 3 + 1 = 2, hence "Q2/2026".
  if (interval == 3) return "Q" + std::to_string((monat - 1) / 3 + 1) + "/" + std::to_string(jahr);
  return std::string(monate[monat - 1]) + " " + std::to_string(jahr);
}

// Both limits are inclusive: an occurrence due on the cut-off date or on the end date itself still
// counts. An empty NextDueDate has to be tested first, because "" sorts before any date and would
// pass as due.
bool Dauerbuchung::Faellig(const std::string& stichtag) const {
  return IsActive && !NextDueDate.empty() && NextDueDate <= stichtag && (EndDate.empty() || NextDueDate <= EndDate);
}

// Starts at NextDueDate and not at StartDate, so occurrences a run has already stepped past do not
// show up.
std::vector<std::string> Dauerbuchung::Termine(const std::string& von, const std::string& bis) const {
  std::vector<std::string> out;
  if (!IsActive || NextDueDate.empty()) return out;
  std::string d = NextDueDate;
  // Steps before von use up the limit too. An empty d means the next date could not be computed;
  // it would compare as smaller than bis, so it needs its own test.
  for (int i = 0; i < 400 && !d.empty() && d <= bis; ++i) {
    if (!EndDate.empty() && d > EndDate) break;
    if (d >= von) out.push_back(d);
    d = DauerbuchungNaechsteFaelligkeit(StartDate, d, IntervalMonths);
  }
  return out;
}

std::string Dauerbuchung::IntervalLabel() const {
  switch (IntervalMonths) {
    case 1: return "monatlich";
    case 2: return "zweimonatlich";
    case 3: return "vierteljährlich";
    case 6: return "halbjährlich";
    case 12: return "jährlich";
    default: return "alle " + std::to_string(IntervalMonths) + " Monate";
  }
}

std::vector<Dauerbuchung> DauerbuchungRepository::List(const std::optional<std::vector<int64_t>>& betriebe) const {
  std::vector<Dauerbuchung> out;
  std::string sql = kDauerSelect;
  db::Params p;
  if (betriebe) {
    // Returning here keeps "no business" from turning into a query without a restriction.
    if (betriebe->empty()) return out;
    sql += " WHERE r.`betrieb_id` IN (" + db::inListe(*betriebe, p) + ")";
  }
  // BucheAlleFaelligen works through the templates in this order: active ones first, and among
  // them the earliest due date.
  sql += " ORDER BY r.`is_active` DESC, r.`next_due_date`, r.`title`";
  for (const auto& r : DB.query(sql, p)) out.push_back(scanDauerbuchung(r));
  return out;
}

Dauerbuchung DauerbuchungRepository::Get(int64_t id) const {
  return scanDauerbuchung(DB.queryRow(std::string(kDauerSelect) + " WHERE r.`id` = ?", {id}));
}

// Checks a trimmed and rounded copy and writes only once every check has passed. An ID above 0
// updates that row, otherwise a new one is inserted; the id is returned either way.
int64_t DauerbuchungRepository::Save(const Dauerbuchung& in, int64_t userID) const {
  Dauerbuchung d = in;
  d.Title = trim(d.Title);
  if (d.BetriebID <= 0) throw Invalid("Bitte einen Betrieb wählen.");
  if (d.Title.empty()) throw Invalid("Bitte eine Bezeichnung angeben.");
  if (d.DebitAccountID <= 0 || d.CreditAccountID <= 0) throw Invalid("Bitte Soll- und Habenkonto wählen.");
  if (d.DebitAccountID == d.CreditAccountID) throw Invalid("Soll- und Habenkonto dürfen nicht identisch sein");
  // Rounding comes before the test, so 0.004 becomes 0.00 and is refused. The negated comparison
  // also refuses NaN, which a plain "<= 0" would let through.
  d.Amount = money::Round2(d.Amount);
  if (!(d.Amount > 0)) throw Invalid("der Betrag muss größer als 0 sein");
  if (d.VatMode == "input" || d.VatMode == "output") {
    if (!(d.VatRate > 0)) throw Invalid("Bitte einen Steuersatz angeben oder „ohne Steuer“ wählen.");
  } else {
    // Any other mode is stored as "none" with rate 0, so that a rate left over from the input is
    // not kept on a template without tax.
    d.VatMode = "none";
    d.VatRate = 0;
  }
  if (d.IntervalMonths < 1 || d.IntervalMonths > 60)
    throw Invalid("Das Intervall muss zwischen 1 und 60 Monaten liegen.");
  if (!datum(d.StartDate)) throw Invalid("Bitte ein gültiges Startdatum angeben.");
  // The text comparison is meaningful only because both dates have parsed by now. An end on the
  // start day passes and leaves a single occurrence.
  if (!d.EndDate.empty() && (!datum(d.EndDate) || d.EndDate < d.StartDate))
    throw Invalid("Das Enddatum muss nach dem Startdatum liegen.");
  // A template without a due date begins with its start; a given one is kept, so editing a running
  // template does not send it back to the beginning.
  if (d.NextDueDate.empty()) d.NextDueDate = d.StartDate;
  if (!datum(d.NextDueDate)) throw Invalid("Bitte eine gültige nächste Fälligkeit angeben.");
  // the accounts and the cost centre by their columns' rule, of the
  // template's business: an account kept for another business is none of its
  schema::VerweisePruefen(DB, "recurring_bookings",
                          {{"debit_account_id", std::to_string(d.DebitAccountID)},
                           {"credit_account_id", std::to_string(d.CreditAccountID)},
                           {"cost_center_id", d.CostCenterID > 0 ? std::to_string(d.CostCenterID) : ""}},
                          d.BetriebID);
  // Checks on top of the column rule that both accounts are active.
  for (int64_t konto : {d.DebitAccountID, d.CreditAccountID})
    if (!DB.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1", {konto}))
      throw Invalid("Das gewählte Konto ist nicht vorhanden oder nicht aktiv.");
  // A rate the business keeps no VAT account for cannot be posted: refused
  // here, not on the template's due date (a business without input tax
  // deduction posts its costs gross and needs none).
  if (d.VatMode == "input" || d.VatMode == "output") {
    auto lesen = DB.beginRead();
    schema::SteuersatzPruefen("recurring_bookings", "vat_rate", d.VatRate, SteuersaetzeDerTabelle(lesen), d.BetriebID);
    // Asks the same questions as bucheTermin, for the next due date. For input tax the entitlement
    // is tested first, so a business that posts gross is not refused for lacking an account it
    // will not use.
    if ((d.VatMode == "output" || VorsteuerAbzugsberechtigt(lesen, d.BetriebID, d.NextDueDate)) &&
        resolveVatAccountID(lesen, d.BetriebID, d.VatMode, 0, false, d.VatRate).first <= 0)
      throw schema::SpaltenFehler("recurring_bookings", "vat_rate",
                                  "„USt-Satz“: Für " + fmtde::InputPctDE(d.VatRate) + " % ist im Betrieb kein " +
                                      (d.VatMode == "input" ? "Vorsteuerkonto" : "Umsatzsteuerkonto") +
                                      " hinterlegt.");
  }
  std::string desc = trim(d.Description);
  // The first fifteen values serve both statements in the same order; the sixteenth is the row id
  // for the UPDATE and created_by for the INSERT. `last_booked_date` is left out on purpose of
  // neither statement's columns: only a booking run writes it.
  db::Params p{d.BetriebID,        d.Title,          d.DebitAccountID,    d.CreditAccountID,
               d.Amount,           d.VatRate,        d.VatMode,           idOrNull(d.CostCenterID),
               d.IntervalMonths,   d.StartDate,      textOrNull(d.EndDate), d.NextDueDate,
               d.AutoBook ? 1 : 0, d.IsActive ? 1 : 0, textOrNull(desc)};
  if (d.ID > 0) {
    p.push_back(d.ID);
    DB.exec("UPDATE `recurring_bookings` SET `betrieb_id` = ?, `title` = ?, `debit_account_id` = ?, "
            "`credit_account_id` = ?, `amount` = ?, `vat_rate` = ?, `vat_mode` = ?, `cost_center_id` = ?, "
            "`interval_months` = ?, `start_date` = ?, `end_date` = ?, `next_due_date` = ?, `auto_book` = ?, "
            "`is_active` = ?, `description` = ? WHERE `id` = ?",
            p);
    return d.ID;
  }
  p.push_back(idOrNull(userID));
  return DB
      .exec("INSERT INTO `recurring_bookings` (`betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
            "`amount`, `vat_rate`, `vat_mode`, `cost_center_id`, `interval_months`, `start_date`, `end_date`, "
            "`next_due_date`, `auto_book`, `is_active`, `description`, `created_by`) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            p)
      .lastInsertId;
}

void DauerbuchungRepository::Delete(int64_t id) const { DB.exec("DELETE FROM `recurring_bookings` WHERE `id` = ?", {id}); }

namespace {

// Posts one occurrence on the transaction: with a VAT mode the amount is
// gross, the main row carries the net amount and a child row the tax.
int64_t bucheTermin(db::Tx& tx, const Dauerbuchung& d, const std::string& ref, int64_t userID, std::string& hinweis) {
  // The posting goes through tx, so that it commits together with the new due date; the repository
  // itself needs no connection and gets an empty one.
  BookingRepository ledger(db::DB{});
  ExactBookingInput b;
  b.BookingDate = b.ValueDate = d.NextDueDate;
  // The period comes from the due date, so the text still names the month meant when the booking
  // day is moved further down.
  b.Description = d.Title + " " + dauerPeriode(d.NextDueDate, d.IntervalMonths);
  b.DebitAccountID = d.DebitAccountID;
  b.CreditAccountID = d.CreditAccountID;
  b.CostCenterID = d.CostCenterID;
  b.Reference = ref;
  b.Notes = "Wiederkehrende Buchung „" + d.Title + "“ (" + d.IntervalLabel() + ")";
  b.CreatedBy = userID;
  b.BetriebID = d.BetriebID;
  b.SourceType = "manual";
  const double brutto = money::Round2(d.Amount);
  // A small business deducts no input tax: its recurring costs are posted gross.
  const bool ohneSteuer = (d.VatMode != "input" && d.VatMode != "output") ||
                          (d.VatMode == "input" && !VorsteuerAbzugsberechtigt(tx, d.BetriebID, b.BookingDate));
  // Without tax, gross, net and amount are equal, and the booking stays on its due date.
  if (ohneSteuer) {
    b.Amount = b.GrossAmount = b.NetAmount = brutto;
    return ledger.CreateExactBookingTx(tx, b);
  }
  // With its tax the occurrence reaches the return of its day: one due in
  // a filed period is posted on the first open day after it.
  b.BookingDate = b.ValueDate = OffenerBuchungstag(tx, d.BetriebID, d.NextDueDate,
                                                   "die wiederkehrende Buchung „" + d.Title + "“", hinweis);
  // Only the net amount is calculated; the tax is the remainder, so the two rows add up to the
  // gross amount to the cent. 10.00 at 19 % gives 8.40 net and 1.60 tax.
  const double netto = money::Round2(brutto / (1 + d.VatRate / 100));
  const double steuer = money::Round2(brutto - netto);
  // Very small amounts leave no tax after rounding: 0.02 at 19 % is 0.02 net and 0.00 tax, and the
  // occurrence is refused.
  if (!(steuer > 0)) throw Invalid("die Umsatzsteuer muss größer 0 sein");
  // Looked up again although Save has checked it, since the accounts may have changed by the due
  // date.
  int64_t konto = resolveVatAccountID(tx, d.BetriebID, d.VatMode, 0, false, d.VatRate).first;
  if (konto <= 0)
    throw Invalid(std::string(d.VatMode == "input" ? "Kein Vorsteuerkonto" : "Kein Umsatzsteuerkonto") + " für " +
                  fmtde::InputPctDE(d.VatRate) + " % im Betrieb hinterlegt.");
  const std::string sollArt = bookingAccountTypeTx(tx, d.DebitAccountID);
  const std::string habenArt = bookingAccountTypeTx(tx, d.CreditAccountID);
  // The tax row moves between the VAT account and the side that is neither
  // revenue nor expense; when both or neither are, the direction decides.
  bool steuerImSoll;
  const bool sollGuv = sollArt == "expense" || sollArt == "revenue";
  const bool habenGuv = habenArt == "expense" || habenArt == "revenue";
  // For rent of 119.00 from expense to bank the debit side is the expense, so the tax row debits
  // the VAT account and credits the bank: 100.00 plus 19.00 leave the bank. For revenue received
  // in the bank the tax row debits the bank and credits the VAT account.
  if (sollGuv != habenGuv)
    steuerImSoll = sollGuv;
  else
    steuerImSoll = d.VatMode == "input";
  b.Amount = b.NetAmount = netto;
  b.GrossAmount = brutto;
  b.VatAmount = steuer;
  b.VatRate = d.VatRate;
  // The main row has to come first, because the tax row is attached to its id.
  int64_t main = ledger.CreateExactBookingTx(tx, b);
  anlagendetail::steuerUnterbuchungTx(tx, b, main,
                                      b.Description + (d.VatMode == "input" ? " (Vorsteuer)" : " (Umsatzsteuer)"),
                                      steuerImSoll ? konto : d.DebitAccountID,
                                      steuerImSoll ? d.CreditAccountID : konto, steuer, "manual_vat");
  return main;
}

}  // namespace

namespace {

// The run of one template; res keeps what was booked also when it throws.
void bucheFaelligeIn(const DauerbuchungRepository& repo, int64_t id, const std::string& stichtag, int64_t userID,
                     DauerbuchungErgebnis& res) {
  const db::DB& DB = repo.DB;
  // Held over all occurrences of the run. std::mutex cannot be locked twice by one thread, so
  // callers such as BucheAlleFaelligen must not hold it themselves.
  std::lock_guard lock(dauerMu);
  Dauerbuchung d;
  try {
    // This first read only serves to report a missing or inactive template to the caller; the
    // values that get booked are read again inside each transaction.
    d = repo.Get(id);
  } catch (const std::exception&) {
    throw NotFound("Vorlage nicht gefunden.", std::current_exception());
  }
  if (!d.IsActive) throw Invalid("Die Vorlage ist nicht aktiv.");
  // Each pass handles one occurrence, so 120 passes cover ten years of a monthly template.
  // Whatever is left stays due for the next call.
  for (int i = 0; i < 120; ++i) {
    // Each occurrence in its own transaction, holding the template row: the
    // reference test sees every committed booking of the other processes.
    bool weiter = db::mitWiederholung([&] {
      auto tx = DB.begin();
      // On MariaDB the row lock makes a second process wait here until the first has committed; it
      // then reads the due date already moved on.
      auto r = tx.queryOpt(std::string(kDauerSelect) + " WHERE r.`id` = ?" +
                               (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                           {id});
      // A template deleted between two passes ends the run quietly.
      if (!r) return false;
      d = scanDauerbuchung(*r);
      if (!d.Faellig(stichtag)) return false;
      const std::string faellig = d.NextDueDate;
      // Built from the due date and not from the booking day, so the reference stays the same when
      // a filed period moves the posting.
      const std::string ref = "Dauerbuchung " + std::to_string(d.ID) + "/" + faellig;
      // Cancelled bookings and reversals do not count, so an occurrence whose booking was
      // cancelled can be posted again. If a valid one exists, nothing is posted but the due date
      // still moves on.
      int64_t vorhanden = tx.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `reference` = ? AND `source_type` = "
                                      "'manual' AND COALESCE(`cancel_booking_id`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0",
                                      {ref})
                              .get<int64_t>(0);
      int64_t neu = 0;
      std::string hinweis;
      if (vorhanden == 0) {
        try {
          neu = bucheTermin(tx, d, ref, userID, hinweis);
        } catch (const std::exception& e) {
          // Transient errors are kept out of Fehler, because the block runs under mitWiederholung
          // and a later attempt may succeed.
          if (!db::isTransient(e)) res.Fehler.push_back(d.Title + " (fällig " + faellig + "): " + anzeigeText(e));
          throw Error(e.what(), std::current_exception());
        }
      }
      std::string naechste = DauerbuchungNaechsteFaelligkeit(d.StartDate, faellig, d.IntervalMonths);
      if (naechste.empty()) {
        // The occurrence booked so far stays; the template cannot move on.
        tx.commit();
        // Counted before the throw, because the commit above has already made the booking final.
        if (neu > 0) {
          ++res.Gebucht;
          res.Summe = money::Round2(res.Summe + d.Amount);
          res.BuchungIDs.push_back(neu);
        }
        throw Error("nächste Fälligkeit nicht berechenbar");
      }
      // The old due date in the condition makes the step apply only to the occurrence just
      // handled.
      tx.exec("UPDATE `recurring_bookings` SET `next_due_date` = ?, `last_booked_date` = ? WHERE `id` = ? AND "
              "`next_due_date` = ?",
              {naechste, faellig, id, faellig});
      tx.commit();
      // res is touched only after the commit; an attempt that fails earlier must not leave a
      // count, a sum or an id behind. Summe adds the gross amount of the template.
      if (neu > 0 && !hinweis.empty()) res.Hinweise.push_back(hinweis);
      if (neu > 0) {
        ++res.Gebucht;
        res.Summe = money::Round2(res.Summe + d.Amount);
        res.BuchungIDs.push_back(neu);
      }
      return true;
    });
    if (!weiter) break;
  }
}

}  // namespace

DauerbuchungErgebnis DauerbuchungRepository::BucheFaellige(int64_t id, const std::string& stichtag,
                                                           int64_t userID) const {
  // If the run throws, this local result is lost; callers that need the partial result use the
  // overload with res.
  DauerbuchungErgebnis res;
  bucheFaelligeIn(*this, id, stichtag, userID, res);
  return res;
}

void DauerbuchungRepository::BucheFaellige(int64_t id, const std::string& stichtag, int64_t userID,
                                           DauerbuchungErgebnis& res) const {
  bucheFaelligeIn(*this, id, stichtag, userID, res);
}

DauerbuchungErgebnis DauerbuchungRepository::BucheAlleFaelligen(const std::optional<std::vector<int64_t>>& betriebe,
                                                                const std::string& stichtag, bool nurAutomatisch,
                                                                int64_t userID) const {
  DauerbuchungErgebnis res;
  for (const auto& d : List(betriebe)) {
    // A preselection on rows read without the lock; bucheFaelligeIn tests Faellig again on the
    // current row.
    if (!d.Faellig(stichtag) || (nurAutomatisch && !d.AutoBook)) continue;
    // A result of its own for each template survives the throw, so the bookings made before it can
    // be added below.
    DauerbuchungErgebnis e;
    try {
      bucheFaelligeIn(*this, d.ID, stichtag, userID, e);
    } catch (const std::exception& x) {
      // The only way an error gets into the total: e.Fehler is not merged, otherwise the same
      // refusal would appear twice.
      res.Fehler.push_back(d.Title + ": " + anzeigeText(x));
    }
    // What was booked before a failure stays booked and is counted.
    res.Gebucht += e.Gebucht;
    res.Summe = money::Round2(res.Summe + e.Summe);
    res.BuchungIDs.insert(res.BuchungIDs.end(), e.BuchungIDs.begin(), e.BuchungIDs.end());
    res.Hinweise.insert(res.Hinweise.end(), e.Hinweise.begin(), e.Hinweise.end());
  }
  return res;
}

}  // namespace kh::finance
