/*
 * Ties bank statement lines to ledger bookings and keeps a line's amount equal to what its
 * bookings move on the bank's ledger account. Money debited to that account counts as plus, money
 * credited as minus, and amounts are compared in whole cents, so float noise cannot decide. When a
 * line is booked, the caller writes the bookings first and marks the line in the same transaction;
 * marking sums the bookings and throws on a mismatch. A separate check tests a manual booking
 * before it is written. A report applies the comparison afterwards to the booked lines of one bank
 * account, using maps in memory instead of one query per line.
 */
#include "finance/bankimport/status.h"

#include <cmath>
#include <algorithm>
#include <map>
#include <set>

#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

// Rounds to the nearest cent instead of truncating: 0.29 * 100 is 28.999999999999996 as a double,
// which a plain cast would turn into 28.
int64_t cent(double euro) { return static_cast<int64_t>(std::llround(euro * 100)); }

// The condition for a booking that counts. It expects the alias b for `bookings`, and a NULL in
// one of the three columns reads as not cancelled.
const char* const kLebend =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0";

}  // namespace

ErrBereitsGebucht::ErrBereitsGebucht() : Error(kBereitsGebucht) {}

// The difference is movement minus booked, so a line of 100.00 with bookings of 97.00 reports
// 3,00. Both amounts stay readable as fields for callers that need more than the text.
ErrBuchungWeichtVonBewegungAb::ErrBuchungWeichtVonBewegungAb(double bewegung, double gebucht)
    : Error("Die Buchung verändert das Bankkonto um " + fmtde::Num(gebucht, 2) + " €, die Kontobewegung beträgt aber " +
            fmtde::Num(bewegung, 2) + " € (Differenz " + fmtde::Num(money::RoundN(bewegung - gebucht, 2), 2) +
            " €). Es wurde nichts gebucht, damit das Konto im Programm nicht vom Kontoauszug abweicht."),
      Bewegung(bewegung),
      Gebucht(gebucht) {}

// Reads the line and its ledger account, picks the bookings by matchType, and lets the database
// sum them. Vergleichbar stays false when the line is not found, its bank account has no ledger
// account, or bookingID is not positive; Gebucht then means nothing.
GebuchterBetrag BewegungGebuchterBetrag(db::Session& q, int64_t lineID, const std::string& matchType, int64_t bookingID,
                                         const std::vector<int64_t>& geschrieben) {
  GebuchterBetrag g;
  auto r = q.queryOpt(
      "SELECT t.`amount`, a.`chart_account_id` FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = "
      "t.`import_id` JOIN `bank_accounts` a ON a.`id` = i.`bank_account_id` WHERE t.`id` = ?",
      {lineID});
  if (!r) return g;
  g.Bewegung = money::RoundN(r->get<double>(0), 2);
  int64_t konto = r->opt<int64_t>(1).value_or(0);
  if (konto <= 0 || bookingID <= 0) return g;
  db::Params p;
  std::string auswahl;
  if (matchType == "existing_contract") {
    // An instalment booked before: the booking, its rows, and the bookings
    // of the same reference and date written with it that no other line
    // claims.
    auswahl =
        "(b.`id` = ? OR b.`parent_booking_id` = ? OR (b.`id` > ? AND EXISTS (SELECT 1 FROM `bookings` h WHERE h.`id` = ? "
        "AND h.`reference` = b.`reference` AND h.`booking_date` = b.`booking_date`) AND NOT EXISTS (SELECT 1 FROM "
        "`bank_import_transactions` c WHERE c.`booking_id` = b.`id` AND c.`id` <> ?)))";
    // One value per placeholder, in order: the booking, its children, the lower bound for later
    // ids, the booking to compare reference and date with, and the line. Since the line itself is
    // left out of the claim test, bookings it already claims still count.
    p = {bookingID, bookingID, bookingID, bookingID, lineID};
  } else if (matchType == "existing_payment" || matchType == "existing_payment_corrected" || geschrieben.empty()) {
    // For a link to an earlier payment, geschrieben is ignored even when it is filled; the earlier
    // booking and its direct children decide.
    auswahl = "(b.`id` = ? OR b.`parent_booking_id` = ?)";
    p = {bookingID, bookingID};
  } else {
    // Exactly the bookings this operation wrote (and their VAT rows); a
    // booking committed meanwhile by another request never enters.
    std::set<int64_t> ids(geschrieben.begin(), geschrieben.end());
    // The caller may or may not have named the main booking in the list. The set takes both:
    // bookingID 7 with {7, 8} gives two ids, hence two placeholders in each IN list and the values
    // 7, 8, 7, 8.
    ids.insert(bookingID);
    auswahl = "(b.`id` IN (" + db::platzhalter(ids.size()) + ") OR b.`parent_booking_id` IN (" + db::platzhalter(ids.size()) + "))";
    for (int pass = 0; pass < 2; ++pass)
      for (int64_t id : ids) p.push_back(id);
  }
  // The account's four placeholders stand in the SELECT list, ahead of the WHERE clause, so these
  // values must come before those of the selection.
  db::Params v = {konto, konto, konto, konto};
  v.insert(v.end(), p.begin(), p.end());
  // Each row is rounded to cents before summing. A row with the account on both sides adds 0, and
  // COALESCE turns an empty selection into 0 instead of NULL.
  db::Row s = q.queryRow("SELECT COALESCE(SUM(CASE WHEN b.`debit_account_id` = ? AND b.`credit_account_id` <> ? THEN "
                         "ROUND(b.`amount` * 100) WHEN b.`credit_account_id` = ? AND b.`debit_account_id` <> ? THEN "
                         "-ROUND(b.`amount` * 100) ELSE 0 END), 0) FROM `bookings` b WHERE " +
                             auswahl + " AND " + kLebend,
                         v);
  // Set even when no live booking was found. Gebucht is then 0, so a line whose booking was
  // cancelled shows up as a difference and not as incomparable.
  g.Vergleichbar = true;
  g.Gebucht = static_cast<double>(static_cast<int64_t>(std::llround(s.get<double>(0)))) / 100.0;
  return g;
}

// Turns the comparison into an exception. A result that is not comparable returns quietly, so
// callers must not read a normal return as proof that the amounts were equal.
void pruefeBewegungGebucht(db::Session& q, int64_t lineID, const std::string& matchType, int64_t bookingID,
                           const std::vector<int64_t>& geschrieben) {
  GebuchterBetrag g = BewegungGebuchterBetrag(q, lineID, matchType, bookingID, geschrieben);
  if (!g.Vergleichbar) return;
  if (cent(g.Bewegung) != cent(g.Gebucht)) throw ErrBuchungWeichtVonBewegungAb(g.Bewegung, g.Gebucht);
}

// Works on the planned accounts and amount alone, before a booking exists, and throws with a text
// meant for the user. Amount is expected as a positive figure; the side on which the bank's
// account stands supplies the sign.
void BuchungPasstZurBewegung(db::Session& q, int64_t lineID, int64_t debitID, int64_t creditID, double amount) {
  auto r = q.queryOpt(
      "SELECT t.`amount`, t.`status`, a.`chart_account_id` FROM `bank_import_transactions` t JOIN `bank_imports` i ON "
      "i.`id` = t.`import_id` JOIN `bank_accounts` a ON a.`id` = i.`bank_account_id` WHERE t.`id` = ?",
      {lineID});
  if (!r) throw Error("die Kontobewegung #" + std::to_string(lineID) + " gibt es nicht");
  if (r->get<std::string>(1) == "booked") throw ErrBereitsGebucht();
  int64_t konto = r->opt<int64_t>(2).value_or(0);
  if (konto <= 0) throw Error("für das Bankkonto der Kontobewegung ist kein Sachkonto hinterlegt");
  db::Row k = q.queryRow("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {konto});
  double bewegung = money::RoundN(r->get<double>(0), 2), betrag = money::RoundN(amount, 2);
  // For a line of -50, debiting an expense and crediting the bank with 50 gives -50 and fits. With
  // the sides swapped it gives +50, and with the bank on both sides or on neither it gives 0.
  double wirkung = debitID == konto && creditID == konto ? 0 : debitID == konto ? betrag : creditID == konto ? -betrag : 0;
  // Both values are already rounded to two decimals, so they are either equal apart from float
  // noise or at least 0.01 apart; half a cent separates the two cases.
  if (std::abs(wirkung - bewegung) < 0.005) return;
  throw Error("Die Buchung gehört zur Kontobewegung über " + fmtde::Num(bewegung, 2) +
              " € und muss deshalb das Konto " + trim(k.opt<std::string>(0).value_or("")) + " " +
              k.opt<std::string>(1).value_or("") + " " + (bewegung < 0 ? "im Haben" : "im Soll") + " mit genau " +
              fmtde::Num(std::abs(bewegung), 2) + " € bebuchen. Bitte Betrag und Konten prüfen; es wurde nichts gebucht.");
}

// Must run after the bookings are written and in their transaction, because the amount check reads
// them from the database. Its exceptions have to leave that transaction if the bookings are to be
// undone.
void MarkiereBewegungGebucht(db::Tx& tx, int64_t lineID, const std::string& matchType, int64_t bookingID,
                             const std::vector<int64_t>& geschrieben) {
  // The line row is locked on MariaDB, so that a second request waits here
  // and then finds the line booked.
  auto r = tx.queryOpt(std::string("SELECT `status`, `booking_id`, `match_type` FROM `bank_import_transactions` WHERE "
                                   "`id` = ?") +
                           (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                       {lineID});
  // A line that has disappeared is reported like a booked one, since in both cases the user's page
  // is out of date.
  if (!r) throw ErrBereitsGebucht();
  if (r->get<std::string>(0) == "booked") throw ErrBereitsGebucht();
  // A stored booking normally blocks the line. Under 'possible_duplicate' the link is only a
  // suspicion, so it may be replaced by the real booking.
  if (r->opt<int64_t>(1).value_or(0) > 0 && r->opt<std::string>(2).value_or("") != "possible_duplicate")
    throw ErrBereitsGebucht();
  // Placed before the update, so a wrong amount leaves the line untouched.
  pruefeBewegungGebucht(tx, lineID, matchType, bookingID, geschrieben);
  // The WHERE clause repeats the checks made above, which covers a change since the read where no
  // row lock was taken. A matching row always changes its status, so zero affected rows means that
  // another request was first. An empty matchType and a bookingID of 0 are stored as NULL.
  auto n = tx.exec(
      "UPDATE `bank_import_transactions` SET `status` = 'booked', `match_type` = ?, `booking_id` = ? WHERE `id` = ? AND "
      "`status` <> 'booked' AND (`booking_id` IS NULL OR `booking_id` = 0 OR `match_type` = 'possible_duplicate')",
      {matchType.empty() ? db::Value() : db::Value(matchType), bookingID > 0 ? db::Value(bookingID) : db::Value(), lineID});
  if (n.rowsAffected == 0) throw ErrBereitsGebucht();
}

// Writes one row per match key. Dismissing the same line again refreshes date, amount, reference
// and counterparty, while `created_by` keeps the user of the first time.
void RememberBankImportDismissed(db::Session& q, int64_t bankAccountID, int64_t userID, const BankImportTransaction& t) {
  if (bankAccountID < 1) return;
  std::string ref = t.ReferenceValue();
  // The raw reference is used only when ReferenceValue() yields nothing.
  if (ref.empty()) ref = t.Reference.value_or("");
  db::Params p = {bankAccountID, BuildBankImportMatchKey(bankAccountID, t), t.TransactionDate.substr(0, 10),
                  money::RoundN(t.Amount, 2), ersteZeichen(ref, 500), ersteZeichen(t.CounterpartyName(), 200),
                  userID > 0 ? db::Value(userID) : db::Value()};
  std::string ins =
      "INSERT INTO `bank_import_dismissed` (`bank_account_id`, `match_key`, `transaction_date`, `amount`, `reference`, "
      "`counterparty`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, ?) ";
  // A failure here is only logged, so the caller's own work goes on; the line is then not
  // remembered as dismissed.
  try {
    if (q.dialect() == db::kMariaDB)
      q.exec(ins + "ON DUPLICATE KEY UPDATE `transaction_date` = VALUES(`transaction_date`), `amount` = "
                   "VALUES(`amount`), `reference` = VALUES(`reference`), `counterparty` = VALUES(`counterparty`)",
             p);
    else
      q.exec(ins + "ON CONFLICT (`match_key`) DO UPDATE SET `transaction_date` = excluded.`transaction_date`, `amount` = "
                   "excluded.`amount`, `reference` = excluded.`reference`, `counterparty` = excluded.`counterparty`",
             p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Bankimport: verworfene Position konnte nicht vermerkt werden: " + std::string(e.what()));
  }
}

namespace {

// A booking row held in memory. 0 or an empty string stands for a NULL column, so the code below
// tests for > 0 or empty() before using a link.
struct Buchung {
  int64_t id = 0, soll = 0, haben = 0, quelleID = 0, eltern = 0;
  double betrag = 0;
  std::string quelle, datum, schluessel;
  bool ust = false;
};

}  // namespace

// Loads the booked lines, the account's live bookings and the claims of lines on them, indexes the
// bookings by key, source and parent, then collects a set of bookings per line and compares its
// sum with the line.
std::vector<BewegungMitAbweichung> GebuchteBewegungenMitAbweichung(const db::DB& db, int64_t bankAccountID) {
  auto k = db.queryRow("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {bankAccountID});
  const int64_t konto = k.opt<int64_t>(0).value_or(0);
  if (konto <= 0) throw Error("diesem Bankkonto ist kein Sachkonto zugeordnet");
  // Only imports with an empty `lauf_id` take part. On SQLite the unary plus keeps this term from
  // using an index on `import_id`; the value stays the same.
  const db::Rows zeilen = db.query(
      "SELECT t.`id`, t.`import_id`, t.`transaction_date`, t.`amount`, t.`debtor_name`, t.`debtor_iban`, "
      "t.`creditor_name`, t.`creditor_iban`, t.`reference`, t.`end_to_end_id`, t.`mandate_id`, t.`acct_svcr_ref`, "
      "COALESCE(t.`booking_id`, 0) FROM `bank_import_transactions` t WHERE +t.`import_id` IN (SELECT `id` FROM "
      "`bank_imports` WHERE `bank_account_id` = ? AND `lauf_id` IS NULL) AND t.`status` = 'booked' ORDER BY t.`transaction_date` DESC, "
      "t.`id` DESC",
      {bankAccountID});
  if (zeilen.empty()) return {};
  // Every live booking on the bank's ledger account, once.
  std::map<int64_t, Buchung> buchungen;
  // Reads by position, so the order of columns in spalten below must stay in step with these
  // indexes.
  auto lesen = [](const db::Row& r) {
    Buchung b;
    b.id = r.get<int64_t>(0);
    b.soll = r.opt<int64_t>(1).value_or(0);
    b.haben = r.opt<int64_t>(2).value_or(0);
    b.betrag = r.opt<double>(3).value_or(0);
    b.quelle = r.opt<std::string>(4).value_or("");
    b.quelleID = r.opt<int64_t>(5).value_or(0);
    b.datum = r.opt<std::string>(6).value_or("").substr(0, 10);
    b.schluessel = r.opt<std::string>(7).value_or("");
    b.eltern = r.opt<int64_t>(8).value_or(0);
    b.ust = r.opt<int64_t>(9).value_or(0) != 0;
    return b;
  };
  const std::string spalten =
      "b.`id`, b.`debit_account_id`, b.`credit_account_id`, b.`amount`, b.`source_type`, b.`source_id`, "
      "b.`booking_date`, b.`bank_import_match_key`, b.`parent_booking_id`, b.`is_vat_booking`";
  // Cancelled bookings never enter this map. The later lookups in it therefore drop them without a
  // test of their own.
  for (const auto& r : db.query("SELECT " + spalten + " FROM `bookings` b WHERE (b.`debit_account_id` = ? OR "
                                    "b.`credit_account_id` = ?) AND " + kLebend,
                                {konto, konto}))
    buchungen.emplace(r.get<int64_t>(0), lesen(r));
  // The parents of VAT rows, which need not touch the account themselves.
  std::map<int64_t, Buchung> eltern;
  {
    std::vector<int64_t> fehlend;
    for (const auto& [id, b] : buchungen)
      if (b.ust && b.eltern > 0 && !buchungen.count(b.eltern)) fehlend.push_back(b.eltern);
    // Blocks of 500 bound the number of placeholders per statement. An id listed twice does no
    // harm, because emplace keeps the first row.
    for (size_t i = 0; i < fehlend.size(); i += 500) {
      db::Params p;
      for (size_t j = i; j < std::min(fehlend.size(), i + 500); ++j) p.push_back(fehlend[j]);
      // Read without the condition for live bookings. These parents only serve as a path from a
      // line to its VAT rows and are never summed themselves.
      for (const auto& r : db.query("SELECT " + spalten + " FROM `bookings` b WHERE b.`id` IN (" +
                                        db::platzhalter(p.size()) + ")",
                                    p))
        eltern.emplace(r.get<int64_t>(0), lesen(r));
    }
  }
  // Which lines claim a booking of the account.
  std::map<int64_t, std::set<int64_t>> ansprueche;
  for (const auto& r : db.query("SELECT `booking_id`, `id` FROM `bank_import_transactions` WHERE `booking_id` IN "
                                "(SELECT b.`id` FROM `bookings` b WHERE b.`debit_account_id` = ? OR "
                                "b.`credit_account_id` = ?)",
                                {konto, konto}))
    ansprueche[r.get<int64_t>(0)].insert(r.get<int64_t>(1));
  std::multimap<std::string, int64_t> nachSchluessel;
  std::multimap<int64_t, int64_t> nachZeile, ustNachEltern, nachQuelle;
  // Shared by live bookings and the extra parents, so that a key or source stored only on the
  // parent still leads to the VAT row that touches the account.
  auto einordnen = [&](const Buchung& b) {
    if (!b.schluessel.empty()) nachSchluessel.emplace(b.schluessel, b.id);
    if (b.quelle == "bank_import" && b.quelleID > 0) nachZeile.emplace(b.quelleID, b.id);
  };
  for (const auto& [id, b] : buchungen) {
    einordnen(b);
    if (b.ust && b.eltern > 0) ustNachEltern.emplace(b.eltern, id);
    // Candidates for rows written beside a payment: they have a source but neither a key nor a
    // parent, so the other indexes would not connect them to the line.
    if (b.quelleID > 0 && b.schluessel.empty() && b.eltern == 0) nachQuelle.emplace(b.quelleID, id);
  }
  for (const auto& [id, b] : eltern) einordnen(b);

  std::vector<BewegungMitAbweichung> out;
  std::vector<size_t> mitBuchung;
  for (const auto& z : zeilen) {
    BankImportTransaction t;
    t.ID = z.get<int64_t>(0);
    t.TransactionDate = z.opt<std::string>(2).value_or("").substr(0, 10);
    t.Amount = z.get<double>(3);
    auto txt = [&](int i) { return z.opt<std::string>(i); };
    t.DebtorName = txt(4);
    t.DebtorIBAN = txt(5);
    t.CreditorName = txt(6);
    t.CreditorIBAN = txt(7);
    t.Reference = txt(8);
    t.EndToEndID = txt(9);
    t.MandateID = txt(10);
    t.AcctSvcrRef = txt(11);
    const int64_t gebuchtID = z.get<int64_t>(12);
    const std::string schluessel = BuildBankImportMatchKey(bankAccountID, t);
    // True when another line stores this booking as its own. Without this test one booking could
    // cover the amount of two lines.
    auto fremd = [&](int64_t buchung) {
      auto it = ansprueche.find(buchung);
      if (it == ansprueche.end()) return false;
      for (int64_t zeile : it->second)
        if (zeile != t.ID) return true;
      return false;
    };
    // The line's own bookings and, below them, their VAT rows.
    std::set<int64_t> erste;
    // Three routes lead to a booking: the stored id, the match key and the line as source. The set
    // counts a booking found by several routes once.
    if (gebuchtID > 0) erste.insert(gebuchtID);
    for (auto [a, b] = nachSchluessel.equal_range(schluessel); a != b; ++a) erste.insert(a->second);
    for (auto [a, b] = nachZeile.equal_range(t.ID); a != b; ++a) erste.insert(a->second);
    std::set<int64_t> menge;
    for (int64_t e : erste) {
      // The booking itself counts only if it is live and on the account. Its VAT rows are looked
      // up in either case, since the parent may lie on other accounts.
      if (buchungen.count(e) && !fremd(e)) menge.insert(e);
      for (auto [a, b] = ustNachEltern.equal_range(e); a != b; ++a)
        if (!fremd(a->second)) menge.insert(a->second);
    }
    // Rows a payment wrote beside its booking (cash discount and the like).
    std::set<int64_t> dazu;
    for (int64_t id : menge) {
      const Buchung& b = buchungen.at(id);
      if (b.quelleID <= 0 || b.quelle.empty() || b.quelle == "bank_import") continue;
      // Takes rows with the same source id and date whose source type extends the booking's type
      // by an underscore: for "abc", "abc_d" passes while "abcd" does not. They are gathered in a
      // second set, so that rows added here do not start a search of their own.
      for (auto [a, e] = nachQuelle.equal_range(b.quelleID); a != e; ++a) {
        const Buchung& n = buchungen.at(a->second);
        if (menge.count(n.id) || n.datum != b.datum || fremd(n.id)) continue;
        if (n.quelle.rfind(b.quelle + "_", 0) == 0) dazu.insert(n.id);
      }
    }
    menge.insert(dazu.begin(), dazu.end());
    int64_t summe = 0;
    for (int64_t id : menge) {
      const Buchung& b = buchungen.at(id);
      // A net row of 25 and a VAT row of 5, both crediting the bank, give -3000 and match a line
      // of -30.
      if (b.soll == konto && b.haben != konto) summe += cent(b.betrag);
      else if (b.haben == konto && b.soll != konto) summe -= cent(b.betrag);
    }
    const int64_t bewegung = cent(t.Amount);
    if (summe == bewegung) continue;
    BewegungMitAbweichung a;
    a.TxID = t.ID;
    a.ImportID = z.get<int64_t>(1);
    a.Datum = t.TransactionDate;
    a.Gegenseite = t.CounterpartyName();
    a.Zweck = t.Reference.value_or("");
    a.Bewegung = money::RoundN(t.Amount, 2);
    a.Gebucht = double(summe) / 100.0;
    a.Differenz = double(bewegung - summe) / 100.0;
    a.BuchungID = gebuchtID;
    // Positions are kept instead of pointers, because out may move its elements as it grows.
    if (gebuchtID > 0) mitBuchung.push_back(out.size());
    out.push_back(std::move(a));
  }
  for (size_t i = 0; i < mitBuchung.size(); i += 500) {
    db::Params p;
    // Several lines can name the same booking, so each id maps to a list of positions. If no row
    // is found for an id, the number stays empty.
    std::map<int64_t, std::vector<size_t>> wo;
    for (size_t j = i; j < std::min(mitBuchung.size(), i + 500); ++j) {
      p.push_back(out[mitBuchung[j]].BuchungID);
      wo[out[mitBuchung[j]].BuchungID].push_back(mitBuchung[j]);
    }
    for (const auto& r : db.query("SELECT `id`, `booking_number` FROM `bookings` WHERE `id` IN (" +
                                      db::platzhalter(p.size()) + ")",
                                  p))
      for (size_t n : wo[r.get<int64_t>(0)]) out[n].BuchungNummer = r.opt<std::string>(1).value_or("");
  }
  return out;
}

}  // namespace kh::finance
