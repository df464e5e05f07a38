/*
 * Gives customers and contacts a personal account number together with the matching row in the
 * chart of accounts. Both sides share the same templates; a Seite supplies the tables, range and
 * messages, and Q is either the plain database or an open transaction. An assignment takes the
 * counter lock, picks and validates the number, finds or creates the account, then writes both to
 * the person and commits. The public methods for a next number, a validation or an account run the
 * same steps singly, without that lock.
 */
#include "betriebe/kunden/personenkonten.h"
#include "betriebe/stamm/nummernkreise.h"
#include "betriebe/stamm/wiederholung.h"

#include <utf8proc.h>

#include <algorithm>

#include "common/error.h"
#include "common/strings.h"
#include "settings/settings.h"

namespace kh::betriebe {

namespace {

// What differs between the debitor and the creditor side.
struct Seite {
  // Table and column names are pasted into the SQL text, so they must stay constants and never
  // come from input.
  const char* table;
  const char* company;  // name columns
  const char* number;
  const char* account;
  // Both bounds are inclusive and must have the same number of digits, because maxInRange compares
  // them as text.
  int64_t lo, hi;
  const char* collective03;
  const char* collective04;
  const char* namePrefix;
  const char* accountType;
  const char* accountGroup;
  const char* reportSection;
  const char* reportKey;
  const char* lockKey;  // counter lock that serialises the assignments
  std::string exhausted;
  const char* notDigits;
  std::string outOfRange;
  const char* taken;
  const char* notFound;
  const char* notUpdated;
};

// The initialiser is positional: its values must follow the field order of Seite, and many
// neighbours are plain strings that the compiler would let you swap.
const Seite& debitor() {
  static const Seite s{"customers", "company_name", "debitor_number", "debitor_account_id", 10000, 69999, "1400",
                       "1200", "Debitor ", "asset", "umlaufvermoegen", "asset", "trade_receivables",
                       "debitor_nummer_sperre", "Debitoren-Nummernbereich (10000–69999) erschöpft",
                       "die Debitorennummer darf nur Ziffern enthalten",
                       "die Debitorennummer muss im Bereich 10000–69999 liegen (SKR-Standard)",
                       "diese Debitorennummer ist bereits einem anderen Kunden zugewiesen", "Kunde nicht gefunden",
                       "Kunde konnte nicht aktualisiert werden"};
  return s;
}

const Seite& kreditor() {
  static const Seite s{"contacts", "company", "creditor_number", "creditor_account_id", 70000, 99999, "1600", "3300",
                       "Kreditor ", "liability", "fremdkapital", "liability", "trade_payables",
                       "kreditor_nummer_sperre", "Kreditoren-Nummernbereich erschöpft.",
                       "Die Kreditorennummer darf nur Ziffern enthalten.",
                       "Die Kreditorennummer muss im Bereich 70000–99999 liegen (SKR-Standard).",
                       "Diese Kreditorennummer ist bereits einem anderen Kontakt zugewiesen.", "Kontakt nicht gefunden",
                       "Kontakt konnte nicht aktualisiert werden"};
  return s;
}

// Accepts digits only, with leading zeros allowed: "010000" gives 10000. The limit of 18 digits
// keeps std::stoll from overflowing, since int64_t holds every 18-digit number.
std::optional<int64_t> valueInRange(const std::string& s, int64_t lo, int64_t hi) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int64_t v = std::stoll(s);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// Largest number of the range in one column. Numbers of the range without
// leading zeros have as many digits as the bounds, so that text order is
// number order: the index is walked downwards from the upper bound and the
// first valid value ends the search. Forms with leading zeros sort below
// "1" and are looked at separately. Neither depends on how many numbers
// are in use.
template <class Q>
int64_t maxInRange(Q& q, const std::string& table, const std::string& column, int64_t lo, int64_t hi) {
  // The value lo - 1 stands for no number found, so that adding one yields the first number of the
  // range.
  int64_t best = lo - 1;
  const std::string c = "`" + column + "`";
  std::string below = std::to_string(hi);
  bool first = true;
  // Reads pages of 200 until a valid number turns up or a page comes back short. Text such as "5"
  // also sorts between "10000" and "69999"; it fails valueInRange and is skipped.
  for (bool more = true, found = false; more && !found;) {
    db::Params p{std::to_string(lo), below};
    auto rows = q.query("SELECT " + c + " FROM `" + table + "` WHERE " + c + " >= ? AND " + c +
                            (first ? " <= ?" : " < ?") + " ORDER BY " + c + " DESC LIMIT 200",
                        p);
    first = false;
    more = rows.size() == 200;
    for (const auto& r : rows) {
      std::string v;
      try {
        v = r.template get<std::string>(0);
      } catch (const std::exception&) {
        // a row without a number names no personal account
        continue;
      }
      // Moved even for invalid values, so that the next page starts strictly below the last one
      // read instead of repeating it.
      below = v;
      if (auto n = valueInRange(v, lo, hi)) {
        best = std::max(best, *n);
        found = true;
        break;
      }
    }
  }
  // A value with a leading zero must be longer than lo to reach the range: "010005" has six
  // characters and counts as 10005. All matches are read, as their text order says nothing about
  // their value.
  for (const auto& r : q.query("SELECT " + c + " FROM `" + table + "` WHERE " + c + " >= '0' AND " + c +
                               " < '1' AND LENGTH(" + c + ") > ?",
                               {static_cast<int64_t>(std::to_string(lo).size())})) {
    try {
      if (auto n = valueInRange(r.template get<std::string>(0), lo, hi)) best = std::max(best, *n);
    } catch (const std::exception&) {
      // a value that is no number of the range does not count
    }
  }
  return best;
}

template <class Q>
std::string nextNumber(Q& q, const Seite& s) {
  // The chart counts too, so an account without an owner is not handed to someone new. With
  // customers up to 10004 and accounts up to 10007 the result is 10008; with neither it is 10000.
  // Gaps below the maximum are not filled.
  int64_t best = std::max(maxInRange(q, s.table, s.number, s.lo, s.hi),
                          maxInRange(q, "chart_of_accounts", "account_number", s.lo, s.hi));
  best = std::max(best, s.lo - 1);
  if (best + 1 > s.hi) throw Error(s.exhausted);
  return std::to_string(best + 1);
}

// A blank number passes, as it means none was given. The person's own row is left out of the
// count, so keeping one's number is no conflict. Only the person table is checked; an existing
// account with that number is picked up by ensureAccount.
template <class Q>
void validateNumber(Q& q, const Seite& s, const std::string& numberIn, int64_t ownID) {
  const std::string number = trim(numberIn);
  if (number.empty()) return;
  if (number.find_first_not_of("0123456789") != std::string::npos) throw Error(s.notDigits);
  if (!valueInRange(number, s.lo, s.hi)) throw Error(s.outOfRange);
  const int64_t n = q.queryRow(std::string("SELECT COUNT(*) FROM `") + s.table + "` WHERE `" + s.number +
                                   "` = ? AND `id` != ?",
                               {number, ownID})
                        .template get<int64_t>(0);
  if (n > 0) throw Error(s.taken);
}

// Cuts by code points rather than bytes, so a multibyte character such as "ü" is never split.
std::string cutChars(const std::string& s, size_t max) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  size_t count = 0, bytes = 0;
  while (left > 0 && count < max) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // An invalid byte makes utf8proc return a negative value; counting it as one character keeps
    // the loop moving forward.
    if (n <= 0) n = 1;
    p += n;
    left -= n;
    bytes += static_cast<size_t>(n);
    ++count;
  }
  return s.substr(0, bytes);
}

// Without a chart_frame row, or with other text than "skr04", the collective03 number applies:
// 1400 for debitors, 1600 for creditors.
template <class Q>
std::string collectiveNumber(Q& q, const Seite& s) {
  auto row = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'");
  return (row && row->template get<std::string>(0) == "skr04") ? s.collective04 : s.collective03;
}

// An account that already exists is returned unchanged, including its name, so repeated calls
// create no second row.
template <class Q>
int64_t ensureAccount(Q& q, const Seite& s, const std::string& number, const std::string& displayName) {
  if (auto row = q.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {number}))
    return row->template get<int64_t>(0);
  // Stays NULL when the chart has no collective account; the personal account is then created
  // without a parent.
  db::Value parent = db::Null{};
  if (auto row = q.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?",
                            {collectiveNumber(q, s)}))
    parent = row->template get<int64_t>(0);
  std::string name = s.namePrefix + number;
  if (!displayName.empty()) name += " – " + displayName;
  // Cut last, so that a long display name loses its end while prefix and number remain, as in
  // "Debitor 10005 – Muster GmbH".
  name = cutChars(name, 200);
  db::Value frame = db::Null{};
  if (auto row = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'")) frame = row->at(0);
  try {
    return q
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `parent_id`, `is_system`, "
              "`tax_relevant`, `account_group`, `report_section`, `report_key`, `chart_frame`, `is_cash_effective`, "
              "`is_active`) VALUES (?, ?, ?, ?, 0, 0, ?, ?, ?, ?, 0, 1)",
              {number, name, s.accountType, parent, s.accountGroup, s.reportSection, s.reportKey, frame})
        .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Personenkonto konnte nicht angelegt werden");
  }
}

// Runs in one transaction under the side's counter lock, so that two
// assignments at the same time cannot hand out the same next number; a
// failure leaves neither number nor account behind.
Personenkonto assignOnce(const db::DB& db, const Seite& s, int64_t personID, const std::string& wanted) {
  // the lock row is made outside the transaction (see the number ranges)
  db.exec(std::string(db.isMariaDB() ? "INSERT IGNORE" : "INSERT OR IGNORE") +
              " INTO `settings` (`key`, `value`) VALUES (?, NULL)",
          {s.lockKey});
  db::Tx tx = db.begin();
  // Must come before the reads below: the highest number is only reliable while no other
  // assignment can add one.
  settings::ZaehlerSperren(tx, s.lockKey);
  db::Row person;
  try {
    person = tx.queryRow(std::string("SELECT `") + s.company + "`, `first_name`, `last_name`, `" + s.number +
                             "` FROM `" + s.table + "` WHERE `id` = ?",
                         {personID});
  } catch (const std::exception&) {
    rethrowWrapped(s.notFound);
  }
  std::string number = trim(wanted);
  // The wanted number goes first, then the one already stored, and only then a new one. Repeating
  // the call without a wish therefore keeps the number and sets the account again.
  if (number.empty()) number = trim(person.get<std::string>(3));
  if (number.empty()) number = nextNumber(tx, s);
  // Runs for stored and generated numbers as well, so nothing outside the range reaches the chart.
  validateNumber(tx, s, number, personID);
  std::string display = trim(person.get<std::string>(0));
  // The outer trim removes the joining blank when one part is missing: an empty first name and
  // "Weber" give "Weber".
  if (display.empty()) display = trim(trim(person.get<std::string>(1)) + " " + trim(person.get<std::string>(2)));
  const int64_t account = ensureAccount(tx, s, number, display);
  try {
    tx.exec(std::string("UPDATE `") + s.table + "` SET `" + s.number + "` = ?, `" + s.account + "` = ? WHERE `id` = ?",
            {number, account, personID});
  } catch (const std::exception&) {
    rethrowWrapped(s.notUpdated);
  }
  tx.commit();
  return {number, account};
}

// InnoDB may choose one of two assignments as deadlock victim (both creating
// the lock row); the assignment is then repeated.
Personenkonto assign(const db::DB& db, const Seite& s, int64_t personID, const std::string& wanted) {
  // The whole assignment is repeated, not just the failed statement, so each attempt opens a new
  // transaction and reads the highest number afresh.
  return mitWiederholung([&] { return assignOnce(db, s, personID, wanted); });
}

}  // namespace

bool parseInRange(const std::string& s, int64_t lo, int64_t hi) { return valueInRange(s, lo, hi).has_value(); }
// The bounds repeat those in debitor() and must be changed together with them.
bool debitorParseInRange(const std::string& s) { return parseInRange(s, 10000, 69999); }

// Reserves nothing: another assignment may take the number before it is used. AssignDebitor with
// an empty wish picks and stores it in one step.
std::string DebitorRepository::NextDebitorNumber() const { return nextNumber(DB, debitor()); }
void DebitorRepository::ValidateDebitorNumber(const std::string& n, int64_t id) const {
  validateNumber(DB, debitor(), n, id);
}
Personenkonto DebitorRepository::AssignDebitor(int64_t id, const std::string& wanted) const {
  return assign(DB, debitor(), id, wanted);
}
// Touches only the chart; the customer row gets no link to the account here, and the number is not
// validated.
int64_t DebitorRepository::ensureDebitorAccount(const std::string& n, const std::string& name) const {
  return ensureAccount(DB, debitor(), n, name);
}
std::string DebitorRepository::receivableCollectiveNumber() const { return collectiveNumber(DB, debitor()); }

// Works like the debitor side, starting at 70000 and throwing once 99999 is in use.
std::string CreditorRepository::NextKreditorNumber() const { return nextNumber(DB, kreditor()); }
void CreditorRepository::ValidateKreditorNumber(const std::string& n, int64_t id) const {
  validateNumber(DB, kreditor(), n, id);
}
// Uses its own lock key, so it is serialised with other creditor assignments but not with debitor
// ones.
Personenkonto CreditorRepository::AssignKreditor(int64_t id, const std::string& wanted) const {
  return assign(DB, kreditor(), id, wanted);
}
int64_t CreditorRepository::ensureKreditorAccount(const std::string& n, const std::string& name) const {
  return ensureAccount(DB, kreditor(), n, name);
}
std::string CreditorRepository::payableCollectiveNumber() const { return collectiveNumber(DB, kreditor()); }

}  // namespace kh::betriebe
