// Paper-receipt numbers: the prefix of the money account a booking went
// through, the booking's year and a running number per prefix and year.
#include <algorithm>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/belege.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "settings/settings.h"

namespace kh::finance {

namespace {

// Resolves the bank account whose series applies. An active account given by id wins, then the one
// linked to the debit account, then the one linked to the credit account; 0 means none was found.
// The template lets the same lookup run on the plain connection and inside a transaction.
template <class Q>
int64_t papierBankkonto(Q& q, int64_t debitID, int64_t creditID, int64_t bankAccountID) {
  // An id that is unknown or inactive is no error here; the search goes on with the two ledger
  // accounts.
  if (bankAccountID > 0)
    if (auto r = q.queryOpt("SELECT `id` FROM `bank_accounts` WHERE `id` = ? AND `is_active` = 1", {bankAccountID}))
      return r->template get<int64_t>(0);
  // The debit side comes first, so a transfer between two money accounts takes the series of the
  // debit account. Where several bank accounts share one ledger account, the default one and then
  // the lowest id decides, which keeps the prefix stable between calls.
  for (int64_t acc : {debitID, creditID}) {
    if (acc <= 0) continue;
    if (auto r = q.queryOpt("SELECT `id` FROM `bank_accounts` WHERE `chart_account_id` = ? AND `is_active` = 1 ORDER BY "
                            "`is_default` DESC, `id` LIMIT 1",
                            {acc}))
      return r->template get<int64_t>(0);
  }
  return 0;
}

// Reduces the short code, or else the name, to ASCII capitals. Bytes outside A to Z, umlauts
// included, are dropped. "k-1b" gives "KB"; without a usable code, "Volksbank Nord" gives "VN",
// "Volksbank" gives "VO" and a lone "V" ends at "PB".
std::string papierKuerzel(const std::optional<std::string>& shortCode, const std::optional<std::string>& name) {
  if (shortCode) {
    std::string s;
    for (char c : *shortCode) {
      char u = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
      if (u >= 'A' && u <= 'Z') s += u;
    }
    // A code with a single letter yields a one-letter prefix; one with no letters, such as "12",
    // falls through to the name.
    if (!s.empty()) return s.substr(0, 2);
  }
  if (name) {
    std::string s;
    for (char c : *name) {
      char u = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
      if ((u >= 'A' && u <= 'Z') || u == ' ') s += u;
    }
    std::vector<std::string> words;
    for (auto& w : split(s, ' '))
      if (!w.empty()) words.push_back(w);
    std::string out;
    for (const auto& w : words) {
      if (out.size() == 2) break;
      out += w[0];
    }
    if (out.size() < 2 && !words.empty() && words[0].size() >= 2) out = words[0].substr(0, 2);
    if (out.size() == 2) return out;
  }
  return "PB";
}

// Falls back to "PB" when no bank account is linked or its row can't be read, so a failure in this
// second query doesn't stop the numbering. Errors from the account lookup before the try block
// still reach the caller.
template <class Q>
std::string papierPraefix(Q& q, int64_t debitID, int64_t creditID, int64_t bankAccountID) {
  int64_t bank = papierBankkonto(q, debitID, creditID, bankAccountID);
  if (bank <= 0) return "PB";
  try {
    auto r = q.queryOpt("SELECT `short_code`, `name` FROM `bank_accounts` WHERE `id` = ?", {bank});
    if (!r) return "PB";
    return papierKuerzel(r->template opt<std::string>(0), r->template opt<std::string>(1));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Kürzel des Bankkontos " + std::to_string(bank) + " nicht lesbar, PB gilt: " + e.what());
    return "PB";
  }
}

// The prefix carries the year, so each year has its own counter row: "SK-2026-" becomes
// "paper_receipt_number_next_sk_2026_".
std::string papierSchluessel(const std::string& prefix) {
  std::string k = "paper_receipt_number_next_" + toLower(prefix);
  std::replace(k.begin(), k.end(), '-', '_');
  return k;
}

// The setting holds the next number to hand out, not the last one used. A missing, unreadable,
// zero or negative value starts the series at 1.
int64_t papierZaehler(const std::optional<std::string>& v) {
  if (!v) return 1;
  auto n = settings::parseInt(trim(*v));
  return n && *n > 0 ? *n : 1;
}

// The limit of 18 digits keeps std::stoll within 64 bits, and the empty check keeps it from
// throwing.
bool papierZiffern(std::string_view s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The next number of a prefix: not below the counter and above the highest
// stored number, looking only at the numbers that sort above the counter's
// predecessor; a number of that exact text is stepped over.
template <class Q>
int64_t papierNaechste(Q& q, const std::string& prefix, int64_t next) {
  // With the counter at 18 the lower bound is "SK-2026-00017", which is itself excluded. The upper
  // bound uses ":" because it follows "9" in ASCII, so every digit suffix sorts below it.
  std::string lower = prefix + settings::padLeft(std::to_string(next - 1), 5);
  int64_t highest = 0;
  db::Rows rows;
  try {
    rows = q.query("SELECT `paper_receipt_number` FROM `receipts` WHERE `paper_receipt_number` > ? AND "
                   "`paper_receipt_number` < ?",
                   {lower, prefix + ":"});
  } catch (const std::exception& e) {
    throw Error(std::string("Papierbeleg-Nummernkreis konnte nicht geladen werden: ") + e.what(), std::current_exception());
  }
  for (const auto& r : rows) {
    if (r.at(0).isNull()) continue;
    std::string n = r.template get<std::string>(0);
    // The database may compare without regard to case, so the prefix is checked again byte for
    // byte. This also drops strings shorter than the prefix, which would make the length below
    // wrap around.
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view rest(n.data() + prefix.size(), n.size() - prefix.size());
    if (papierZiffern(rest)) highest = std::max<int64_t>(highest, std::stoll(std::string(rest)));
  }
  // With the counter at 18 and a stored 00020, the result is 21. A counter that is already ahead
  // stays as it is, so gaps are not filled.
  if (highest + 1 > next) next = highest + 1;
  // The range above compares text, not numbers, so this exact lookup has the last word on whether
  // a number is taken.
  while (q.queryOpt("SELECT 1 FROM `receipts` WHERE `paper_receipt_number` = ?",
                    {prefix + settings::padLeft(std::to_string(next), 5)}))
    ++next;
  return next;
}

// The year comes from the given date, not from the day of drawing; only a date shorter than four
// characters falls back to the current local year.
std::string papierJahr(const std::string& date) {
  return date.size() >= 4 ? date.substr(0, 4) : ledgerdetail::localNow("%Y");
}

// Draws (and uses up) the next number inside the caller's transaction,
// under the counter lock of the prefix and year.
std::string papierZiehenTx(db::Tx& tx, int64_t debitID, int64_t creditID, int64_t bankAccountID, const std::string& date) {
  std::string prefix = papierPraefix(tx, debitID, creditID, bankAccountID) + "-" + papierJahr(date) + "-";
  std::string key = papierSchluessel(prefix);
  // The lock must come before the search for the highest number; otherwise two drawings could see
  // the same state and pick the same number.
  int64_t next = papierZaehler(settings::ZaehlerSperren(tx, key));
  next = papierNaechste(tx, prefix, next);
  // Stores the successor: drawing 17 leaves 18. The write takes effect only when the caller
  // commits.
  settings::SetWithCategoryTx(tx, key, std::to_string(next + 1), "finance");
  return prefix + settings::padLeft(std::to_string(next), 5);
}

// The number the next drawing would give, without using it up.
template <class Q>
std::string papierVorschau(Q& q, int64_t debitID, int64_t creditID, int64_t bankAccountID, const std::string& date) {
  // Uses the same prefix and search as the drawing but takes no lock, so another drawing may claim
  // the number before the caller does.
  std::string prefix = papierPraefix(q, debitID, creditID, bankAccountID) + "-" + papierJahr(date) + "-";
  std::optional<std::string> cur;
  if (auto r = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {papierSchluessel(prefix)}))
    cur = r->template opt<std::string>(0);
  int64_t next = papierNaechste(q, prefix, papierZaehler(cur));
  return prefix + settings::padLeft(std::to_string(next), 5);
}

struct PapierBuchung {
  std::string date;
  int64_t debit = 0, credit = 0, bank = 0;
};

// Null account ids become 0, which the bank account lookup skips.
template <class Q>
PapierBuchung papierBuchung(Q& q, int64_t bookingID) {
  auto r = q.queryRow("SELECT `booking_date`, `debit_account_id`, `credit_account_id`, `bank_account_id` FROM `bookings` "
                      "WHERE `id` = ?",
                      {bookingID});
  return {normalizeDate(r.at(0)), r.template opt<int64_t>(1).value_or(0), r.template opt<int64_t>(2).value_or(0),
          r.template opt<int64_t>(3).value_or(0)};
}

}  // namespace

int64_t ReceiptRepository::resolveLinkedBankAccountID(int64_t debitID, int64_t creditID, int64_t bankAccountID) const {
  return papierBankkonto(DB, debitID, creditID, bankAccountID);
}

std::string ReceiptRepository::PaperReceiptPrefixForBooking(int64_t debitID, int64_t creditID,
                                                            int64_t bankAccountID) const {
  return papierPraefix(DB, debitID, creditID, bankAccountID);
}

std::string ReceiptRepository::paperReceiptNumber(int64_t debitID, int64_t creditID, int64_t bankAccountID,
                                                  const std::string& date, bool consume) const {
  if (!consume) return papierVorschau(DB, debitID, creditID, bankAccountID, date);
  // Each attempt opens its own transaction and draws afresh, so nothing from a failed attempt
  // carries over.
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    std::string n = papierZiehenTx(tx, debitID, creditID, bankAccountID, date);
    tx.commit();
    return n;
  });
}

std::string ReceiptRepository::PreviewPaperReceiptNumber(int64_t bookingID) const {
  PapierBuchung b = papierBuchung(DB, bookingID);
  std::string date = b.date.empty() ? ledgerdetail::localNow("%Y-%m-%d") : b.date;
  return papierVorschau(DB, b.debit, b.credit, b.bank, date);
}

PaperReceiptAssignment ReceiptRepository::AssignPaperReceiptNumber(int64_t receiptID) const {
  return db::mitWiederholung([&] {
    // Counter, receipt and drawing in one transaction: a number is used up
    // only together with the receipt that carries it.
    auto tx = DB.begin();
    std::optional<db::Row> r;
    // On MariaDB the row lock makes a second call for the same receipt wait, and it then finds the
    // number already assigned.
    r = tx.queryOpt(std::string("SELECT `booking_id`, `paper_receipt_number` FROM `receipts` WHERE `id` = ?") +
                        (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                    {receiptID});
    if (!r) throw NotFound("Beleg nicht gefunden");
    // Repeated calls return the existing number and leave the counter untouched. An empty string
    // counts as no number.
    if (auto have = r->opt<std::string>(1); have && !have->empty()) return PaperReceiptAssignment{*have, true};
    PapierBuchung b;
    if (int64_t booking = r->opt<int64_t>(0).value_or(0); booking > 0) {
      try {
        b = papierBuchung(tx, booking);
      } catch (const db::NoRows&) {
        // a booking that is gone leaves the paper receipt without one
        b = {};
      }
    }
    // Without a booking the ids are all 0 and the date is today, so the receipt gets a "PB" number
    // of the current year.
    std::string date = b.date.empty() ? ledgerdetail::localNow("%Y-%m-%d") : b.date;
    std::string n = papierZiehenTx(tx, b.debit, b.credit, b.bank, date);
    try {
      tx.exec("UPDATE `receipts` SET `paper_receipt_number` = ? WHERE `id` = ?", {n, receiptID});
    } catch (const std::exception& e) {
      // Leaving here skips the commit, so the advanced counter isn't kept either.
      throw Error(std::string("Papierbeleg-Nummer konnte nicht gespeichert werden: ") + e.what(), std::current_exception());
    }
    tx.commit();
    return PaperReceiptAssignment{n, false};
  });
}

// Only the first number comes from the database; the rest are counted on from it. From
// "SK-2026-00017" a count of 3 gives 00017, 00018 and 00019, and a count of 0 or less still gives
// one.
std::vector<std::string> ReceiptRepository::PreviewPaperReceiptNumbers(int64_t debitID, int64_t creditID,
                                                                       int64_t bankAccountID, const std::string& date,
                                                                       int count) const {
  std::string first = paperReceiptNumber(debitID, creditID, bankAccountID, date, false);
  // The last dash is the one that matters, since the prefix contains a dash of its own before the
  // year.
  size_t dash = first.rfind('-');
  if (dash == std::string::npos || !papierZiffern(std::string_view(first).substr(dash + 1))) return {first};
  int64_t n = std::stoll(first.substr(dash + 1));
  std::vector<std::string> out;
  // The widest series a page asks for is 50.
  for (int i = 0; i < std::clamp(count, 1, 50); ++i) out.push_back(first.substr(0, dash + 1) + settings::padLeft(std::to_string(n + i), 5));
  return out;
}

}  // namespace kh::finance
