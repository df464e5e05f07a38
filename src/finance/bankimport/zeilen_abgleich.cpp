/*
 * Builds and runs the SQL behind the reconciliation of imported bank statement lines: the lists of
 * lines and their counters, the lookups that propose an account, contact or invoice, and the
 * updates that tie a payment to a bank booking. Small helpers append a condition to the SQL text
 * and its values to the parameter list, so both have to be put together in the same order.
 * Functions taking a db::Tx work inside the caller's transaction. Batch reads join many amounts or
 * periods by UNION ALL and hand the rows back by a place number in the first column.
 */
#include "finance/bankimport/zeilen_abgleich.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "common/strings.h"
#include "db/inliste.h"
#include "db/kept.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
#include "finance/ledger.h"
#include "finance/skonto.h"
#include "money/money.h"

namespace kh::finance {
namespace {

// The day and amount range of a filter of statement lines, for the lists and
// the reconciliation alike.
template <class Filter>
void tagUndBetragBedingung(const Filter& f, std::string& sql, db::Params& p) {
  // Each bound adds its text and its value together, which keeps placeholders and parameters in
  // step; the caller must append this text after everything whose values are already in p. Both
  // ends are inclusive, and an unset bound adds nothing.
  if (!f.Von.empty()) {
    sql += " AND bit.`transaction_date` >= ?";
    p.push_back(f.Von);
  }
  if (!f.Bis.empty()) {
    sql += " AND bit.`transaction_date` <= ?";
    p.push_back(f.Bis);
  }
  // The sign is dropped for the comparison, so a minimum of 40 finds an incoming 50 as well as an
  // outgoing -50.
  if (f.MinBetrag) {
    sql += " AND ABS(bit.`amount`) >= ?";
    p.push_back(*f.MinBetrag);
  }
  if (f.MaxBetrag) {
    sql += " AND ABS(bit.`amount`) <= ?";
    p.push_back(*f.MaxBetrag);
  }
}

// "(?, ?, …)" for n values.
std::string klammern(size_t n) { return "(" + db::platzhalter(n) + ")"; }

// The businesses as an SQL condition on the column; a set without any
// business matches nothing.
std::string betriebBedingung(const std::set<int64_t>& betriebe, const std::string& spalte, db::Params& p) {
  // MariaDB rejects an empty IN list, so the empty set is written as a condition that is false. It
  // must not be left out, as the query would then read the invoices of all businesses.
  if (betriebe.empty()) return " AND 1 = 0";
  for (int64_t b : betriebe) p.push_back(b);
  return " AND " + spalte + " IN " + klammern(betriebe.size());
}

// SQL NULL becomes the empty text, which the callers use as "no day"; skontoBis relies on it to
// fall back from the stated day to the term in days.
std::string tagOderLeer(const db::Value& v) { return v.isNull() ? "" : normalizeDate(v); }

// Writes an amount for direct use in SQL text, for example 119.5 as 119.50. snprintf cuts at the
// buffer's size, so a huge value cannot write past it.
std::string zweiStellen(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// The condition on the run's bank account for the reachable accounts.
std::string erreichbarBedingung(const ErreichbareBankkonten& k, db::Params& p) {
  // Three cases have to stay apart: no restriction adds no condition, a restriction with no
  // accounts matches nothing, and otherwise the run's account must be in the set. An empty Konten
  // alone therefore does not say which of the first two applies; Beschraenkt decides.
  if (!k.Beschraenkt) return "";
  if (k.Konten.empty()) return " AND 1=0";
  for (int64_t id : k.Konten) p.push_back(id);
  return " AND bi.`bank_account_id` IN " + klammern(k.Konten.size());
}

// The tab a name stands for (any other name: "incoming"), as the generated
// column `bank_reiter` holds it: the one rule of the list, its counts and the
// counters kept per run.
const char* reiterName(const std::string& tab) {
  // The pointer returned is to a string literal, so it stays valid for the caller. "incoming"
  // needs no entry in the list, as it is the fallback as well.
  for (const char* k : {"outgoing", "booked", "ignored"})
    if (tab == k) return k;
  return "incoming";
}

// Whether the filter narrows the lines (beyond the bank accounts): then its
// lines are counted, else the counters of the runs are added up.
bool zeilenFilterGesetzt(const BankzeilenFilter& f) {
  // BankKonto and Erreichbar are left out because the counters can be narrowed by them too,
  // through the run's bank account. A new filter field that looks at single lines has to be added
  // here, or BankzeilenZaehlen would go on adding up the counters and ignore it.
  return !f.Suche.empty() || !f.Von.empty() || !f.Bis.empty() || f.MinBetrag || f.MaxBetrag;
}

// The text ends in an open AND, so a condition must follow directly; BankzeilenZaehlen puts "1 =
// 1" there because the filter's text may be empty and otherwise starts with its own AND.
constexpr const char* kZeilenBasis =
    " FROM `bank_import_transactions` bit JOIN `bank_imports` bi ON bi.`id` = bit.`import_id` WHERE bi.`lauf_id` IS "
    "NULL AND ";

// Collects the conditions of the filter, each starting with AND, for use behind an existing WHERE
// condition. The values go to the end of p in the order of the text: search, bank account, days,
// amounts, reachable accounts.
std::string filterBedingung(const BankzeilenFilter& f, db::Params& p) {
  std::string sql;
  if (!f.Suche.empty()) {
    // The search is used in two forms: as typed for names, reference and end-to-end id, and in
    // capitals without spaces for the IBANs, whose stored spaces are removed in the SQL. A search
    // for "de12 34" thus compares the IBANs with %DE1234%.
    const std::string like = "%" + f.Suche + "%";
    std::string iban;
    for (char c : toUpper(f.Suche))
      if (c != ' ') iban += c;
    iban = "%" + iban + "%";
    sql += " AND (bit.`reference` LIKE ? OR bit.`debtor_name` LIKE ? OR bit.`creditor_name` LIKE ? OR "
           "REPLACE(bit.`debtor_iban`, ' ', '') LIKE ? OR REPLACE(bit.`creditor_iban`, ' ', '') LIKE ? OR "
           "bit.`end_to_end_id` LIKE ?)";
    // Six values for six placeholders, in the order of the columns above: the fourth and fifth
    // belong to the two IBANs.
    for (const auto& v : {like, like, like, iban, iban, like}) p.push_back(v);
  }
  if (f.BankKonto > 0) {
    sql += " AND bi.`bank_account_id` = ?";
    p.push_back(f.BankKonto);
  }
  tagUndBetragBedingung(f, sql, p);
  return sql + erreichbarBedingung(f.Erreichbar, p);
}

// zeileLesen reads these columns by position, 0 for the id up to 18 for the match type. A column
// put in between shifts all those behind it, so both places have to change together.
constexpr const char* kZeilenSpalten =
    "bit.`id`, bit.`import_id`, bit.`transaction_date`, bit.`value_date`, bit.`amount`, bit.`debtor_name`, "
    "bit.`debtor_iban`, bit.`creditor_name`, bit.`creditor_iban`, bit.`reference`, bit.`end_to_end_id`, "
    "bit.`mandate_id`, bit.`sepa_creditor_id`, bit.`acct_svcr_ref`, COALESCE(bit.`is_return`, 0), "
    "bit.`return_reason`, bit.`status`, bit.`booking_id`, bit.`match_type`";

BankImportTransaction zeileLesen(const db::Row& z) {
  BankImportTransaction t;
  t.ID = z.get<int64_t>(0);
  t.ImportID = z.get<int64_t>(1);
  t.TransactionDate = normalizeDate(z.at(2));
  // The value date stays unset both for NULL and for a value that normalizeDate turns into an
  // empty text, so a set ValueDate is not empty.
  if (!z.at(3).isNull())
    if (std::string v = normalizeDate(z.at(3)); !v.empty()) t.ValueDate = v;
  t.Amount = z.get<double>(4);
  t.DebtorName = z.opt<std::string>(5);
  t.DebtorIBAN = z.opt<std::string>(6);
  t.CreditorName = z.opt<std::string>(7);
  t.CreditorIBAN = z.opt<std::string>(8);
  t.Reference = z.opt<std::string>(9);
  t.EndToEndID = z.opt<std::string>(10);
  t.MandateID = z.opt<std::string>(11);
  t.SepaCreditorID = z.opt<std::string>(12);
  t.AcctSvcrRef = z.opt<std::string>(13);
  t.IsReturn = z.get<int64_t>(14) != 0;
  t.ReturnReason = z.opt<std::string>(15);
  // A line stored without a status counts as "new".
  t.Status = z.opt<std::string>(16).value_or("new");
  t.BookingID = z.opt<int64_t>(17);
  t.MatchType = z.opt<std::string>(18);
  return t;
}

}  // namespace

// Reads a line's status and booking within the transaction, so that the caller can decide on a
// state that holds until its own write. A booking id of 0 means that the line has none; nullopt
// means that there is no such line.
std::optional<BewegungsStand> BewegungsStandSperren(db::Tx& tx, int64_t lineID) {
  std::string sql = "SELECT `status`, COALESCE(`booking_id`, 0) FROM `bank_import_transactions` WHERE `id` = ?";
  // On MariaDB the row stays locked until the transaction ends, so a second transaction locking
  // the same line waits and then sees the first one's result. The clause is left out for the other
  // dialect.
  if (tx.dialect() == db::kMariaDB) sql += " FOR UPDATE";
  auto z = tx.queryOpt(sql, {lineID});
  if (!z) return std::nullopt;
  return BewegungsStand{z->get<std::string>(0), z->get<int64_t>(1)};
}

// Looks up which expense accounts earlier outgoing payments to the same counterparty were booked
// to, newest first and at most five; an account can appear more than once. A match on either the
// IBAN or the name is enough. The column side is normalised in the SQL, so iban has to come in
// capitals without spaces and nameKlein trimmed and in lower case, or nothing matches. Reversals
// and bookings that have been cancelled do not count.
std::vector<int64_t> FruehereAufwandskontenDerGegenseite(const db::DB& db, int64_t ausserLineID,
                                                         const std::string& iban, const std::string& nameKlein) {
  std::vector<std::string> oder;
  // The excluded line comes first because its placeholder stands ahead of the OR group; the IBAN
  // and the name follow in the order in which their conditions are added.
  db::Params p{ausserLineID};
  if (!iban.empty()) {
    oder.push_back("UPPER(REPLACE(COALESCE(bit.`creditor_iban`, ''), ' ', '')) = ?");
    p.push_back(iban);
  }
  if (!nameKlein.empty()) {
    oder.push_back("LOWER(TRIM(COALESCE(bit.`creditor_name`, ''))) = ?");
    p.push_back(nameKlein);
  }
  std::vector<int64_t> out;
  // With neither IBAN nor name the group would be an empty pair of brackets, which is no valid
  // SQL.
  if (oder.empty()) return out;
  for (const auto& z : db.query("SELECT b.`debit_account_id` FROM `bank_import_transactions` bit JOIN `bookings` "
                                "b ON b.`id` = bit.`booking_id` JOIN `chart_of_accounts` a ON a.`id` = "
                                "b.`debit_account_id` WHERE bit.`id` <> ? AND bit.`amount` < 0 AND "
                                "b.`source_type` = 'bank_import' AND COALESCE(b.`is_storno`, 0) = 0 AND "
                                "COALESCE(b.`cancel_booking_id`, 0) = 0 AND a.`account_type` = 'expense' AND (" +
                                    join(oder, " OR ") + ") ORDER BY b.`booking_date` DESC, b.`id` DESC LIMIT 5",
                                p))
    out.push_back(z.get<int64_t>(0));
  return out;
}

// Returns the bookings carrying the key whose id is at least abBuchung, that one included. Reading
// through the transaction also finds bookings it has written itself and not yet committed.
std::vector<int64_t> BuchungenMitAbgleichSchluessel(db::Tx& tx, const std::string& matchKey, int64_t abBuchung) {
  std::vector<int64_t> out;
  for (const auto& z : tx.query("SELECT `id` FROM `bookings` WHERE `bank_import_match_key` = ? AND `id` >= ?",
                                {matchKey, abBuchung}))
    out.push_back(z.get<int64_t>(0));
  return out;
}

// Works like BuchungenMitAbgleichSchluessel, but compares the booking's reference, and does so
// exactly: a reference that merely contains the text is not found.
std::vector<int64_t> BuchungenMitReferenz(db::Tx& tx, const std::string& reference, int64_t abBuchung) {
  std::vector<int64_t> out;
  for (const auto& z : tx.query("SELECT `id` FROM `bookings` WHERE `reference` = ? AND `id` >= ?", {reference, abBuchung}))
    out.push_back(z.get<int64_t>(0));
  return out;
}

// Moves a payment from its old booking to the bank booking and gives it the bank's day. The return
// value is true if exactly one payment row was changed, and false if the payment does not exist or
// is no longer tied to alteBuchung.
bool ZahlungAufBankbuchungAngleichen(db::Tx& tx, int64_t paymentID, int64_t alteBuchung, int64_t neueBuchung,
                                     const std::string& tag, const std::string& vermerk) {
  auto alt = tx.queryOpt("SELECT COALESCE(`notes`, '') FROM `payments` WHERE `id` = ?", {paymentID});
  if (!alt) return false;
  const std::string bisher = alt->get<std::string>(0);
  // The remark is added behind the existing notes, so "A" and "B" become "A · B"; without notes it
  // stands alone, with no separator in front.
  const std::string notiz = bisher.empty() ? vermerk : bisher + " · " + vermerk;
  // The WHERE repeats the old booking, so a payment that points elsewhere by now keeps its notes,
  // its day and its booking.
  auto n = tx.exec("UPDATE `payments` SET `notes` = ?, `payment_date` = ?, `main_db_source_id` = ? WHERE `id` = ? "
                   "AND `main_db_source_type` = 'bookings' AND `main_db_source_id` = ?",
                   {notiz, tag, neueBuchung, paymentID, alteBuchung});
  // The payment leaves one booking and joins the other, so both are handed on. This happens
  // whether or not the UPDATE found its row; the result is tested afterwards.
  BuchungOffenVormerken(tx, alteBuchung);
  BuchungOffenVormerken(tx, neueBuchung);
  return n.rowsAffected == 1;
}

// Sets the day and the money account of an invoice's payment together, provided the invoice has no
// payment day yet or still carries alterTag. Any other day stays as it is, along with its account,
// and the caller gets no sign of that.
void EingangszahlungAngleichen(db::Tx& tx, int64_t invoiceID, const std::string& tag, int64_t geldkonto,
                               const std::string& alterTag) {
  tx.exec("UPDATE `incoming_invoices` SET `payment_date` = ?, `main_db_payment_account_id` = ? WHERE `id` = ? AND "
          "(`payment_date` IS NULL OR `payment_date` = ?)",
          {tag, geldkonto, invoiceID, alterTag});
}

// A bank account without a stated type counts as 'bank'; nullopt is kept for an id that does not
// exist, so the caller can tell the two apart.
std::optional<std::string> KontoartDesBankkontos(const db::DB& db, int64_t bankAccountID) {
  auto row = db.queryOpt("SELECT COALESCE(`account_type`, 'bank') FROM `bank_accounts` WHERE `id` = ?", {bankAccountID});
  if (!row) return std::nullopt;
  return row->get<std::string>(0);
}

std::vector<GirokontoKurz> AktiveGirokontenNachName(const db::DB& db) {
  std::vector<GirokontoKurz> out;
  for (const auto& row : db.query("SELECT `id`, `name`, `iban` FROM `bank_accounts` WHERE `is_active` = 1 AND "
                                  "`account_type` = 'bank' ORDER BY `name`"))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2)});
  return out;
}

// If several active bank accounts share the ledger account, the one with the lowest id is taken,
// so repeated calls agree as long as the data stays the same.
std::optional<int64_t> AktivesBankkontoZumSachkonto(const db::DB& db, int64_t chartAccountID) {
  auto rows = db.query("SELECT `id` FROM `bank_accounts` WHERE `chart_account_id` = ? AND `is_active` = 1 ORDER BY `id` "
                       "LIMIT 1",
                       {chartAccountID});
  if (rows.empty()) return std::nullopt;
  return rows[0].get<int64_t>(0);
}

std::optional<int64_t> PaypalKontoZumBankkonto(const db::DB& db, int64_t bankAccountID) {
  auto rows = db.query("SELECT `id` FROM `paypal_accounts` WHERE `bank_account_id` = ? LIMIT 1", {bankAccountID});
  if (rows.empty()) return std::nullopt;
  return rows[0].get<int64_t>(0);
}

// A contact whose active flag is NULL counts as active. An inactive contact gives nullopt just
// like an unknown id, and missing text fields come back empty.
std::optional<KontaktBankdaten> AktiverKontaktLesen(const db::DB& db, int64_t contactID) {
  auto z = db.queryOpt("SELECT `id`, COALESCE(`company`, ''), COALESCE(`first_name`, ''), COALESCE(`last_name`, ''), "
                       "COALESCE(`vat_id`, ''), COALESCE(`iban`, ''), COALESCE(`bic`, '') FROM `contacts` WHERE `id` = "
                       "? AND COALESCE(`is_active`, 1) = 1",
                       {contactID});
  if (!z) return std::nullopt;
  return KontaktBankdaten{z->get<int64_t>(0),     z->get<std::string>(1), z->get<std::string>(2),
                          z->get<std::string>(3), z->get<std::string>(4), z->get<std::string>(5),
                          z->get<std::string>(6)};
}

// Two rows are enough to tell a unique match from an ambiguous one. Both no contact and several
// contacts give 0, so a shared IBAN does not pick one of them by chance. The IBAN must be passed
// in capitals without spaces, as the column is compared in that form.
int64_t EinzigerAktiverKontaktMitIban(const db::DB& db, const std::string& iban) {
  auto z = db.query("SELECT `id` FROM `contacts` WHERE COALESCE(`is_active`, 1) = 1 AND `iban` IS NOT NULL AND "
                    "UPPER(REPLACE(`iban`, ' ', '')) = ? LIMIT 2",
                    {iban});
  return z.size() == 1 ? z.front().get<int64_t>(0) : 0;
}

// The counters are summed per run before the join, so the several rows of one run do not multiply
// it in the list. The LEFT JOIN keeps runs that have no counter row; they show zeros and an empty
// last booking.
std::vector<ImportlaufUebersicht> ImportlaeufeMitZaehlern(const db::DB& db, const ErreichbareBankkonten& konten) {
  db::Params p;
  const std::string bedingung = erreichbarBedingung(konten, p);
  std::vector<ImportlaufUebersicht> out;
  // The counters kept with the lines: a few rows per run (one per writing
  // connection), whatever its lines.
  for (const auto& z : db.query(
           "SELECT bi.`id`, COALESCE(bi.`file_name`, ''), COALESCE(bi.`imported_at`, ''), COALESCE(ba.`name`, ''), "
           "COALESCE(z.g, 0), COALESCE(z.o, 0), COALESCE(z.i, 0), COALESCE(bi.`is_archived`, 0), COALESCE(z.lb, '') "
           "FROM `bank_imports` bi JOIN `bank_accounts` ba ON ba.`id` = bi.`bank_account_id` LEFT JOIN (SELECT "
           "`import_id`, SUM(`gesamt`) AS g, SUM(`offen`) AS o, SUM(`ignored`) AS i, MAX(`letzte_buchung`) AS lb FROM "
           "`bank_import_zaehler` GROUP BY `import_id`) z ON z.`import_id` = bi.`id` WHERE bi.`lauf_id` IS NULL" +
               bedingung + " ORDER BY bi.`imported_at` DESC, bi.`id` DESC",
           p)) {
    ImportlaufUebersicht l;
    l.ID = z.get<int64_t>(0);
    l.Datei = z.get<std::string>(1);
    l.Importiert = z.get<std::string>(2);
    l.Bank = z.get<std::string>(3);
    l.Gesamt = z.get<int64_t>(4);
    l.Offen = z.get<int64_t>(5);
    l.Ignoriert = z.get<int64_t>(6);
    l.Archiviert = z.get<int64_t>(7) != 0;
    l.LetzteBuchung = z.get<std::string>(8);
    out.push_back(std::move(l));
  }
  return out;
}

// Counts the lines per tab in one of two ways: by adding up the kept counters, or by counting the
// lines themselves once a filter looks at them. Both queries must return their sums in the order
// incoming, outgoing, booked, ignored, since the result is filled by position.
BankzeilenJeReiter BankzeilenZaehlen(const db::DB& db, const BankzeilenFilter& f) {
  db::Params p;
  db::Rows r;
  if (!zeilenFilterGesetzt(f)) {
    // The counters of the runs the list shows: a few rows per run.
    std::string konto;
    if (f.BankKonto > 0) {
      konto = " AND bi.`bank_account_id` = ?";
      p.push_back(f.BankKonto);
    }
    // The chosen account's value is already in p, so this text has to follow konto in the
    // statement. With both set, the chosen account must also be among the reachable ones.
    const std::string erreichbar = erreichbarBedingung(f.Erreichbar, p);
    r = db.query("SELECT SUM(z.`incoming`), SUM(z.`outgoing`), SUM(z.`booked`), SUM(z.`ignored`) FROM "
                 "`bank_import_zaehler` z JOIN `bank_imports` bi ON bi.`id` = z.`import_id` WHERE bi.`lauf_id` IS "
                 "NULL" + konto + erreichbar,
                 p);
  } else {
    // A search counts the lines it finds, one count per tab in one
    // statement; kept while the statement lines are unchanged (they are of
    // the kind kSonstige), so that paging and looking again do not count
    // again, whatever the sessions write.
    std::string summen;
    // Builds one sum per tab, comparing the generated column with the tab names. The names are
    // fixed here, so they can stand in the text without a placeholder.
    for (const char* k : {"incoming", "outgoing", "booked", "ignored"})
      summen += std::string(summen.empty() ? "" : ", ") + "SUM(CASE WHEN bit.`bank_reiter` = '" + k +
                "' THEN 1 ELSE 0 END)";
    const std::string bedingung = filterBedingung(f, p);
    r = db::behalteneZeilen(db, daten::kSonstige, "SELECT " + summen + kZeilenBasis + "1 = 1" + bedingung, p);
  }
  // SUM over no rows yields one row of NULLs, not an empty result, so the values are read as
  // optional and NULL becomes 0.
  if (r.empty()) return {};
  const db::Row& c = r.front();
  return {c.opt<int64_t>(0).value_or(0), c.opt<int64_t>(1).value_or(0), c.opt<int64_t>(2).value_or(0),
          c.opt<int64_t>(3).value_or(0)};
}

std::vector<BankImportTransaction> BankzeilenSeite(const db::DB& db, const BankzeilenFilter& f, const std::string& tab,
                                                   int64_t limit, int64_t offset) {
  // The tab's lines in the order of its index: a page reads its own lines
  // and those before it, not the tab.
  db::Params p{std::string(reiterName(tab))};
  // The tab's name is the first parameter, as its placeholder closes the fixed part of the WHERE;
  // the filter's values follow, then limit and offset. Changing the order of these pushes would
  // bind values to the wrong placeholders without a compile error.
  const std::string bedingung = filterBedingung(f, p);
  p.push_back(limit);
  p.push_back(offset);
  // MariaDB is told the indexes and the order of the join: left to itself
  // it joins the few runs through a join buffer, which loses the index's
  // order, and sorts every line of the tab.
  const bool maria = db.isMariaDB();
  const std::string basis =
      std::string(maria ? "SELECT STRAIGHT_JOIN " : "SELECT ") + kZeilenSpalten +
      " FROM `bank_import_transactions` bit" + (maria ? " FORCE INDEX (`idx_import_tx_reiter`)" : "") +
      " JOIN `bank_imports` bi" + (maria ? " FORCE INDEX (PRIMARY)" : "") +
      " ON bi.`id` = bit.`import_id` WHERE bi.`lauf_id` IS NULL AND bit.`bank_reiter` = ?";
  std::vector<BankImportTransaction> out;
  // The id breaks ties between lines of the same day. Without it their order would be open, and a
  // line could show up on two pages or on none.
  for (const auto& z : db.query(basis + bedingung + " ORDER BY bit.`transaction_date` DESC, bit.`id` DESC LIMIT ? OFFSET ?",
                                p))
    out.push_back(zeileLesen(z));
  return out;
}

// Gives the bank account behind each of the runs asked for, in no set order. A run that does not
// exist, or whose account is missing, has no entry, so the caller has to match by the run's id and
// not by position.
std::vector<ImportlaufKonto> KontenDerImportlaeufe(const db::DB& db, const std::set<int64_t>& importIDs) {
  std::vector<ImportlaufKonto> out;
  if (importIDs.empty()) return out;
  db::Params p(importIDs.begin(), importIDs.end());
  for (const auto& z : db.query("SELECT bi.`id`, ba.`id`, COALESCE(ba.`name`, ''), COALESCE(ba.`chart_account_id`, "
                                "0), COALESCE(ba.`account_type`, 'bank') FROM `bank_imports` bi JOIN "
                                "`bank_accounts` ba ON ba.`id` = bi.`bank_account_id` WHERE bi.`id` IN " +
                                    klammern(importIDs.size()),
                                p))
    out.push_back({z.get<int64_t>(0), z.get<int64_t>(1), z.get<std::string>(2), z.get<int64_t>(3),
                   z.get<std::string>(4)});
  return out;
}

// Both the run and its bank account must exist, or the result is nullopt; an account without a
// type counts as 'bank'.
std::optional<std::string> KontoartDesImportlaufs(const db::DB& db, int64_t importID) {
  auto z = db.queryOpt("SELECT COALESCE(ba.`account_type`, 'bank') FROM `bank_imports` bi JOIN `bank_accounts` ba "
                       "ON ba.`id` = bi.`bank_account_id` WHERE bi.`id` = ?",
                       {importID});
  if (!z) return std::nullopt;
  return z->get<std::string>(0);
}

// Maps the bank account's id to the shop's ledger account. PayPal accounts lacking either of the
// two are left out, so a missing key means that no such default is set; if two share a bank
// account, the row read last stays.
std::map<int64_t, int64_t> ShopKontenDerPaypalKonten(const db::DB& db) {
  std::map<int64_t, int64_t> out;
  for (const auto& z : db.query("SELECT `bank_account_id`, `standard_shop_chart_account_id` FROM "
                                "`paypal_accounts` WHERE `bank_account_id` IS NOT NULL AND "
                                "`standard_shop_chart_account_id` IS NOT NULL"))
    out[z.get<int64_t>(0)] = z.get<int64_t>(1);
  return out;
}

// Fetches the contacts for many IBANs at once. The IBANs must come in capitals without spaces, and
// the rows carry theirs in the same form, so the caller can match them by plain comparison.
// Contacts sharing an IBAN are all returned, unlike in EinzigerAktiverKontaktMitIban, which gives
// 0 then.
std::vector<KontaktMitIban> AktiveKontakteMitIban(const db::DB& db, const std::set<std::string>& ibans) {
  std::vector<KontaktMitIban> out;
  if (ibans.empty()) return out;
  db::Params p(ibans.begin(), ibans.end());
  for (const auto& z : db.query("SELECT `id`, UPPER(REPLACE(`iban`, ' ', '')), TRIM(COALESCE(`company`, '')), "
                                "COALESCE(`first_name`, ''), COALESCE(`last_name`, '') FROM `contacts` "
                                "WHERE COALESCE(`is_active`, 1) = 1 AND `iban` IS NOT NULL AND "
                                "UPPER(REPLACE(`iban`, ' ', '')) IN " +
                                    klammern(ibans.size()),
                                p))
    out.push_back({z.get<int64_t>(0), z.get<std::string>(1), z.get<std::string>(2), z.get<std::string>(3),
                   z.get<std::string>(4)});
  return out;
}

// Finds lines on PayPal accounts that record a transfer to or from the bank account, known by the
// fixed start of the counterparty's name. The amount is compared with its sign after rounding to
// cents, so betrag must be rounded to two places and carry the sign of the PayPal line: 50 does
// not find -50. Both days are inclusive, and at most 20 lines come back, lowest ids first.
std::vector<PaypalTransferZeile> PaypalTransfersZumBetrag(const db::DB& db, double betrag, const std::string& von,
                                                          const std::string& bis) {
  std::vector<PaypalTransferZeile> out;
  for (const auto& z : db.query(
           "SELECT bit.`id`, bit.`transaction_date`, COALESCE(ba.`name`, '') FROM `bank_import_transactions` bit "
           "JOIN `bank_imports` bi ON bi.`id` = bit.`import_id` JOIN `bank_accounts` ba ON ba.`id` = "
           "bi.`bank_account_id` WHERE bi.`lauf_id` IS NULL AND ba.`account_type` = 'paypal' AND "
           "ROUND(bit.`amount`, 2) = ? AND bit.`transaction_date` >= ? AND bit.`transaction_date` <= ? AND "
           "(bit.`debtor_name` LIKE 'PayPal-Transfer Bankkonto %' OR bit.`creditor_name` LIKE "
           "'PayPal-Transfer Bankkonto %') ORDER BY bit.`id` LIMIT 20",
           {betrag, von, bis}))
    out.push_back({z.get<int64_t>(0), normalizeDate(z.at(1)), z.get<std::string>(2)});
  return out;
}

std::vector<EingangsrechnungZumBetrag> EingangsrechnungenZumBetrag(const db::DB& db, double betrag, double toleranz,
                                                                  const std::set<int64_t>& betriebe) {
  // The batch read returns one entry per amount, found or not, so front() exists here even if no
  // invoice matches.
  return EingangsrechnungenZuBetraegen(db, {{betrag, toleranz}}, betriebe).front();
}

std::vector<std::vector<EingangsrechnungZumBetrag>> EingangsrechnungenZuBetraegen(
    const db::DB& db, const std::vector<std::pair<double, double>>& betraege, const std::set<int64_t>& betriebe) {
  // Sized up front, one list per amount: result n belongs to amount n, and an amount without
  // matching invoices keeps an empty list.
  std::vector<std::vector<EingangsrechnungZumBetrag>> out(betraege.size());
  if (betraege.empty()) return out;
  // Each amount's part as it was read on its own (its 100 nearest), all in
  // one statement (in pieces, within the engines' limits on the parts of a
  // union); each part takes the invoices within its tolerance by the index
  // on the kept open amount or on the stated total (a cent wider, the exact
  // test on what that leaves).
  constexpr size_t kBetraegeJeAnweisung = 100;
  // Datum is an empty text for a missing day, so whether the column was NULL is kept beside it for
  // the sort below.
  struct Gelesen {
    EingangsrechnungZumBetrag z;
    bool ohneTag;
  };
  std::vector<std::vector<Gelesen>> gelesen(betraege.size());
  // 250 amounts make three statements, for the places 0 to 99, 100 to 199 and 200 to 249. The
  // place n runs on across the statements, so rows of a later one still land in their own list.
  for (size_t von = 0; von < betraege.size(); von += kBetraegeJeAnweisung) {
    std::string sql;
    db::Params p;
    for (size_t n = von; n < std::min(betraege.size(), von + kBetraegeJeAnweisung); ++n) {
      const auto [betrag, toleranz] = betraege[n];
      // For an amount of 100.00 and a tolerance of 0.50 the index range is 99.49 to 100.51. An
      // invoice over 99.49 may be read through it, but the exact test drops it, as it is 0.51
      // away.
      const double unten = betrag - toleranz - 0.01, oben = betrag + toleranz + 0.01;
      p.insert(p.end(), {unten, oben});
      const std::string b1 = betriebBedingung(betriebe, "i.`betrieb_id`", p);
      p.insert(p.end(), {betrag, toleranz, unten, oben, betrag, toleranz});
      // The businesses bind at different points in the two halves: in the booked half between the
      // range and the exact test, in the unbooked half at the very end. That is why the condition
      // is built twice, each time just when p has reached its place.
      const std::string b2 = betriebBedingung(betriebe, "`betrieb_id`", p);
      // A booked invoice by what the ledger still owes for it, as every list
      // of open items reads it.
      sql += std::string(n > von ? " UNION ALL " : "") + "SELECT * FROM (SELECT " + std::to_string(n) +
             " AS zeile, o.* FROM (SELECT 'liability' AS art, l.`id`, l.nr, l.lief, l.dat, ROUND(l.offen, 2) AS "
             "betrag, 0 AS ohne_konto FROM (SELECT i.`id`, COALESCE(i.`invoice_number`, '') AS nr, "
             "COALESCE(i.`vendor_name`, '') AS lief, i.`invoice_date` AS dat, " + EingangOffenBetragSQL("i") +
             " AS offen FROM `incoming_invoices` i WHERE i.`status` IN ('booked', 'paid') AND i.`open_amount` > "
             "0.004 AND i.`open_amount` >= ? AND i.`open_amount` <= ?" + b1 +
             ") l WHERE ROUND(l.offen, 2) > 0.004 AND ABS(ROUND(l.offen, 2) - ?) <= ?"
             " UNION ALL SELECT 'incoming_invoice_unbooked', `id`, COALESCE(`invoice_number`, ''), "
             "COALESCE(`vendor_name`, ''), `invoice_date`, ROUND(`total_gross`, 2), CASE WHEN "
             "`main_db_expense_account_id` IS NULL THEN 1 ELSE 0 END FROM `incoming_invoices` WHERE `status` IN "
             "('new', 'checked') AND `total_gross` > 0 AND `total_gross` >= ? AND `total_gross` <= ? AND "
             "ABS(ROUND(`total_gross`, 2) - ?) <= ?" + b2 + ") o ORDER BY ABS(o.betrag - " + zweiStellen(betrag) +
             "), o.dat, o.`id` LIMIT 100) t" + std::to_string(n);
    }
    for (const auto& z : db.query(sql, p)) {
      const size_t n = size_t(z.get<int64_t>(0));
      // Keeps a place number outside the request from writing beyond the lists.
      if (n >= gelesen.size()) continue;
      gelesen[n].push_back({{z.get<std::string>(1), z.get<int64_t>(2), z.get<std::string>(3), z.get<std::string>(4),
                             tagOderLeer(z.at(5)), z.get<double>(6), z.get<int64_t>(7) == 1},
                            z.at(5).isNull()});
    }
  }
  // The order of each part as its statement gave it: a union keeps none.
  for (size_t n = 0; n < gelesen.size(); ++n) {
    // The distances are compared in whole cents, so tiny differences between doubles do not decide
    // the order: for a target of 100.00, invoices over 99.95 and 100.05 are both 5 cents away and
    // go on to the date.
    const int64_t ziel = std::llround(betraege[n].first * 100);
    auto& g = gelesen[n];
    std::stable_sort(g.begin(), g.end(), [ziel](const Gelesen& a, const Gelesen& b) {
      const int64_t da = std::llabs(std::llround(a.z.Betrag * 100) - ziel),
                    dbb = std::llabs(std::llround(b.z.Betrag * 100) - ziel);
      if (da != dbb) return da < dbb;
      // Rows without a day come first, as NULL sorts first in ascending order in the SQL; after
      // that the earlier day wins, then the lower id.
      if (a.ohneTag != b.ohneTag) return a.ohneTag;
      if (a.z.Datum != b.z.Datum) return a.z.Datum < b.z.Datum;
      return a.z.ID < b.z.ID;
    });
    out[n].reserve(g.size());
    for (auto& x : g) out[n].push_back(std::move(x.z));
  }
  return out;
}

namespace {

// The last day of a cash-discount term: the stated day, else the document
// date plus the days; empty without a rate or a term.
std::string skontoBis(double pct, const db::Value& bis, int64_t tage, const db::Value& datum) {
  // Written as a negation so that a rate that is not a number is turned away too, along with zero
  // and negative rates.
  if (!(pct > 0)) return "";
  // A day stated on the invoice takes precedence, even if a term in days is given as well.
  if (const std::string b = tagOderLeer(bis); !b.empty()) return b;
  const auto d = bankTag(tagOderLeer(datum));
  if (!d || tage <= 0) return "";
  // The days are added on the calendar's day count, so month ends and leap years come out right:
  // 14 days from the 25th of a 31-day month end on the 8th of the next.
  const std::chrono::year_month_day ymd(*d + std::chrono::days(tage));
  char b[16];
  // The zero-padded form with the year first lets SkontoZahlbetragAm compare days as plain text.
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return b;
}

}  // namespace

namespace {

// One statement for the periods: per period its own read of at most 40
// rows by `teil` (its period's two days and the businesses as its
// parameters), in a union whose rows carry the period's place first; the
// rows of each period handed to `zeile` with that place, the read's columns
// from 1 on.
void jeZeitraum(const db::DB& db, const std::vector<std::pair<std::string, std::string>>& zeitraeume,
                const std::set<int64_t>& betriebe, const std::string& spalte,
                const std::function<std::string(const std::string& bedingung)>& teil,
                const std::function<void(size_t, const db::Row&)>& zeile) {
  // Cut into parts, as the lines of a page are a few.
  constexpr size_t kJeAnweisung = 50;
  // 120 periods make three statements of 50, 50 and 20. The place n counts across all of them, so
  // zeile can use it directly as an index into the caller's result.
  for (size_t von = 0; von < zeitraeume.size(); von += kJeAnweisung) {
    db::Params p;
    std::string sql;
    for (size_t n = von; n < std::min(zeitraeume.size(), von + kJeAnweisung); ++n) {
      // The two days are bound before the businesses, so the text from teil must hold exactly two
      // placeholders for them, first day first, and place the condition it is given behind both.
      p.push_back(zeitraeume[n].first);
      p.push_back(zeitraeume[n].second);
      const std::string b = betriebBedingung(betriebe, spalte, p);
      // teil returns the rest of a SELECT whose first column is already written, and LIMIT is
      // added behind it, so its text starts with a column and must not end in a LIMIT of its own.
      // The outer SELECT is there to confine the limit to the one period.
      sql += std::string(n > von ? " UNION ALL " : "") + "SELECT * FROM (SELECT " + std::to_string(n) + " AS `n`, " +
             teil(b) + " LIMIT 40) t" + std::to_string(n);
    }
    for (const auto& z : db.query(sql, p)) zeile(size_t(z.get<int64_t>(0)), z);
  }
}

}  // namespace

std::vector<std::vector<SammelKandidat>> GebuchteEingangsrechnungenInZeitraeumen(
    const db::DB& db, const std::vector<std::pair<std::string, std::string>>& zeitraeume,
    const std::set<int64_t>& betriebe) {
  std::vector<std::vector<SammelKandidat>> out(zeitraeume.size());
  // Column 0 is the period's place, so the columns named in the first function are read from 1 on
  // in the second: the invoice's id is 1, the open amount 8, the prepaid amount 12.
  jeZeitraum(
      db, zeitraeume, betriebe, "i.`betrieb_id`",
      [](const std::string& b) {
        return "i.`id`, COALESCE(i.`invoice_number`, ''), i.`invoice_date`, i.`total_gross`, "
               "COALESCE(i.`paid_amount`, 0), UPPER(TRIM(COALESCE(i.`currency`, ''))), "
               "COALESCE(i.`exchange_rate`, 0), " + EingangOffenSQL("i.`id`", EingangKontoSQL("i.`id`")) +
               ", COALESCE(i.`skonto_pct`, 0), i.`skonto_date`, COALESCE(i.`skonto_days`, 0), "
               "COALESCE(i.`prepaid_amount`, 0) FROM `incoming_invoices` i WHERE i.`status` = "
               "'booked' AND i.`invoice_date` >= ? AND i.`invoice_date` <= ? AND " +
               EingangEigenerPostenSQL("i.`id`") + b;
      },
      [&](size_t n, const db::Row& z) {
        SammelKandidat k{z.get<int64_t>(1), z.get<std::string>(2), tagOderLeer(z.at(3)), z.get<double>(4),
                         z.get<double>(5), z.get<std::string>(6), z.get<double>(7)};
        // An open amount that comes out as NULL is taken as 0.
        k.Offen = z.opt<double>(8).value_or(0);
        k.SkontoPct = z.get<double>(9);
        k.SkontoBis = skontoBis(k.SkontoPct, z.at(10), z.get<int64_t>(11), z.at(3));
        // What was prepaid is taken off the gross total, since SkontoZahlbetragAm works out the
        // discount on this sum: a gross of 119.00 with 19.00 prepaid leaves 100.00.
        k.Faellig = k.Brutto - z.get<double>(12);
        out[n].push_back(std::move(k));
      });
  return out;
}

std::vector<SammelKandidat> GebuchteEingangsrechnungenImZeitraum(const db::DB& db, const std::string& von,
                                                                 const std::string& bis,
                                                                 const std::set<int64_t>& betriebe) {
  // One period in gives one list out, so front() exists. The list is moved into the return value
  // before the temporary holding it ends.
  return std::move(GebuchteEingangsrechnungenInZeitraeumen(db, {{von, bis}}, betriebe).front());
}

// Gives the amount expected if the invoice is paid on the given day: the open amount less the cash
// discount while the term runs, otherwise the open amount unchanged.
double SkontoZahlbetragAm(const SammelKandidat& k, double offen, const std::string& tag) {
  // The first ten characters of the day are compared as text, which works for days written year
  // first and ignores a time behind them. The last day of the term still counts. An open amount of
  // up to 0.004 is treated as settled and gets no discount.
  if (!(k.SkontoPct > 0) || k.SkontoBis.empty() || tag.substr(0, std::min<size_t>(10, tag.size())) > k.SkontoBis ||
      offen <= 0.004)
    return offen;
  // The discount is worked out on Faellig and not on what is still open, so a part payment does
  // not shrink it. If it comes to 2.38, an open 119.00 becomes 116.62, and an open 69.00 becomes
  // 66.62.
  const double mit = money::RoundN(offen - SkontoBetrag(k.SkontoPct, money::RoundN(k.Faellig, 2)), 2);
  // If the discount uses up the whole open amount, the amount without discount is returned, so an
  // open invoice does not yield a payment of zero or less.
  return mit > 0.004 ? mit : offen;
}

// Reads the cash-discount terms of known invoices, in no set order; ids that do not exist are
// simply absent. Number, day, gross total and open amount are not filled in, so the open amount
// has to be passed to SkontoZahlbetragAm from elsewhere.
std::vector<SammelKandidat> SkontoDerEingangsrechnungen(const db::DB& db, const std::set<int64_t>& ids) {
  std::vector<SammelKandidat> out;
  if (ids.empty()) return out;
  db::Params p(ids.begin(), ids.end());
  for (const auto& z : db.query("SELECT `id`, UPPER(TRIM(COALESCE(`currency`, ''))), COALESCE(`skonto_pct`, 0), "
                                "`skonto_date`, COALESCE(`skonto_days`, 0), `invoice_date`, COALESCE(`total_gross`, "
                                "0) - COALESCE(`prepaid_amount`, 0) FROM `incoming_invoices` WHERE `id` IN " +
                                    klammern(ids.size()),
                                p)) {
    SammelKandidat k;
    k.ID = z.get<int64_t>(0);
    k.Waehrung = z.get<std::string>(1);
    k.SkontoPct = z.get<double>(2);
    k.SkontoBis = skontoBis(k.SkontoPct, z.at(3), z.get<int64_t>(4), z.at(5));
    k.Faellig = z.get<double>(6);
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<std::vector<SammelKandidat>> OffeneRechnungenInZeitraeumen(
    const db::DB& db, const std::vector<std::pair<std::string, std::string>>& zeitraeume,
    const std::set<int64_t>& betriebe) {
  std::vector<std::vector<SammelKandidat>> out(zeitraeume.size());
  // The same scheme as for the incoming invoices, but over locked outgoing invoices that are still
  // unpaid in part or in full by their status. The day's two placeholders come last in the text,
  // just ahead of the businesses, as jeZeitraum binds them.
  jeZeitraum(
      db, zeitraeume, betriebe, "d.`betrieb_id`",
      [](const std::string& b) {
        return "d.`id`, COALESCE(d.`document_number`, ''), d.`document_date`, d.`total_gross`, "
               "COALESCE(d.`paid_amount`, 0), " + AusgangOffenSQL("d") +
               ", COALESCE(d.`skonto_pct`, 0), COALESCE(d.`skonto_days`, 0), COALESCE(d.`prepaid_amount`, 0) FROM "
               "`documents` d WHERE d.`is_locked` = 1 AND d.`document_type` = 'invoice' AND d.`status` IN ('open', "
               "'sent', 'partially_paid', 'overdue') AND d.`document_date` >= ? AND d.`document_date` <= ?" + b;
      },
      [&](size_t n, const db::Row& z) {
        // The currency stays empty and the rate 0, as this query reads neither.
        SammelKandidat k{z.get<int64_t>(1), z.get<std::string>(2), tagOderLeer(z.at(3)), z.get<double>(4),
                         z.get<double>(5), "", 0};
        k.Offen = z.opt<double>(6).value_or(0);
        k.SkontoPct = z.get<double>(7);
        // No stated last day is read for these documents, so an empty value is passed and the term
        // follows from the document's date and its days alone.
        k.SkontoBis = skontoBis(k.SkontoPct, db::Value(), z.get<int64_t>(8), z.at(3));
        k.Faellig = k.Brutto - z.get<double>(9);
        out[n].push_back(std::move(k));
      });
  return out;
}

std::vector<SammelKandidat> OffeneRechnungenImZeitraum(const db::DB& db, const std::string& von,
                                                       const std::string& bis, const std::set<int64_t>& betriebe) {
  return std::move(OffeneRechnungenInZeitraeumen(db, {{von, bis}}, betriebe).front());
}

// 0 stands for a document without a business, nullopt for a document that does not exist.
std::optional<int64_t> BetriebDesBelegs(const db::DB& db, int64_t documentID) {
  auto z = db.queryOpt("SELECT COALESCE(`betrieb_id`, 0) FROM `documents` WHERE `id` = ?", {documentID});
  if (!z) return std::nullopt;
  return z->get<int64_t>(0);
}

// Distinguishes the same two cases as BetriebDesBelegs, for incoming invoices.
std::optional<int64_t> BetriebDerEingangsrechnung(const db::DB& db, int64_t invoiceID) {
  auto z = db.queryOpt("SELECT COALESCE(`betrieb_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {invoiceID});
  if (!z) return std::nullopt;
  return z->get<int64_t>(0);
}

// Reads all lines of one run, newest first, without paging. The test for a possible duplicate
// stands in the join and not in the WHERE, so lines without one stay in the list and merely have
// no counterpart. The booking is joined in the same way, so unbooked lines appear with an empty
// booking number.
std::vector<LaufZeile> ZeilenDesImportlaufs(const db::DB& db, int64_t importID, const LaufzeilenFilter& f) {
  // A line stored as a possible duplicate names the line it resembles.
  std::string sql =
      "SELECT bit.`id`, bit.`import_id`, bit.`transaction_date`, bit.`value_date`, bit.`amount`, bit.`debtor_name`, "
      "bit.`debtor_iban`, bit.`creditor_name`, bit.`creditor_iban`, bit.`reference`, bit.`end_to_end_id`, "
      "bit.`status`, COALESCE(bit.`booking_id`, 0), bit.`match_type`, COALESCE(bit.`is_return`, 0), ba.`name`, "
      "bi.`file_name`, b.`booking_number`, dup.`id`, dup.`transaction_date`, dup.`amount`, dup.`import_id`"
      " FROM `bank_import_transactions` bit JOIN `bank_imports` bi ON bi.`id` = bit.`import_id` JOIN "
      "`bank_accounts` ba ON ba.`id` = bi.`bank_account_id` LEFT JOIN `bookings` b ON b.`id` = "
      "bit.`booking_id` LEFT JOIN `bank_import_transactions` dup ON dup.`id` = bit.`duplicate_of_id` AND "
      "bit.`match_type` = 'possible_duplicate' WHERE bit.`import_id` = ? AND bi.`lauf_id` IS NULL";
  // The run's id belongs to the first placeholder of the WHERE; the search and the ranges add
  // theirs behind it.
  db::Params p{importID};
  if (!f.Suche.empty()) {
    sql += " AND (LOWER(bit.`debtor_name`) LIKE ? OR LOWER(bit.`creditor_name`) LIKE ? OR LOWER(bit.`reference`) "
           "LIKE ?)";
    // One value for each of the three columns searched. The text is put in lower case to match
    // LOWER on the column side.
    for (int i = 0; i < 3; ++i) p.push_back("%" + toLower(f.Suche) + "%");
  }
  tagUndBetragBedingung(f, sql, p);
  sql += " ORDER BY bit.`transaction_date` DESC, bit.`id` DESC";
  std::vector<LaufZeile> out;
  for (const auto& z : db.query(sql, p)) {
    // Reads a column as text and turns NULL into an empty text, so the fields of LaufZeile need no
    // test for missing values. The days pass through as stored, without the normalising done in
    // zeileLesen.
    auto text = [&](size_t i) { return z.opt<std::string>(i).value_or(""); };
    LaufZeile l;
    l.ID = z.get<int64_t>(0);
    l.ImportID = z.get<int64_t>(1);
    l.TransactionDate = text(2);
    l.ValueDate = text(3);
    l.Amount = z.get<double>(4);
    l.DebtorName = text(5);
    l.DebtorIBAN = text(6);
    l.CreditorName = text(7);
    l.CreditorIBAN = text(8);
    l.Reference = text(9);
    l.EndToEndID = text(10);
    l.Status = text(11);
    l.BookingID = z.get<int64_t>(12);
    l.MatchType = text(13);
    l.IsReturn = z.get<int64_t>(14) != 0;
    l.BankName = text(15);
    l.FileName = text(16);
    l.BookingNumber = text(17);
    // The counterpart's id tells whether the join found a line; its day, amount and run are read
    // in that case alone, since they are NULL otherwise.
    if (const auto dup = z.opt<int64_t>(18))
      l.DoppeltZu = LaufZeile::Doppelt{*dup, z.get<std::string>(19), z.get<double>(20), z.get<int64_t>(21)};
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace kh::finance
