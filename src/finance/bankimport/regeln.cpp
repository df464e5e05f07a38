/*
 * Finds the stored rule that fits an imported bank line, turns it into a booking suggestion, and
 * learns from booked lines by counting a hit or inserting a rule. A line becomes a fingerprint of
 * direction, counterpart IBAN, name and purpose pattern. findBankImportRuleRowMode tries wildcard
 * names, then the IBAN, the name, and last the purpose alone, and stops at the first hit. A
 * RegelVorrat keeps what was read for a list of lines, so later look-ups can skip queries; its
 * maps are filled without a lock, so one thread at a time may use it. Failed rule reads are logged
 * and count as no rules.
 */
#include "finance/bankimport/regeln.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <set>
#include <vector>

#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger_intern.h"

namespace kh::finance {

namespace {

// Month names are left out when two purposes are compared, so a monthly payment keeps one rule.
// Entries must be lower case, because the words are looked up after klein().
const std::set<std::string>& monatsWoerter() {
  static const std::set<std::string> w = {"januar", "jänner", "februar", "märz",    "maerz",    "april",
                                          "juni",   "juli",   "august",  "september", "oktober", "november",
                                          "dezember", "sept", "janu",    "january", "february", "march",
                                          "june",   "july",   "october", "december"};
  return w;
}

// These tags are left out only when the words of a pattern are counted; zweckKern keeps them, so
// two patterns that differ in one of them are not equal.
const std::set<std::string>& sepaWoerter() {
  static const std::set<std::string> w = {"eref", "mref", "cred", "kref", "svwz", "abwa",
                                          "abwe", "purp", "iban", "ultc", "ultd"};
  return w;
}

// Lower case of ASCII and the German umlauts.
std::string klein(std::string_view s) {
  std::string o = toLower(s);
  // Each of these umlauts takes two bytes in UTF-8 in either case, so replacing two bytes keeps
  // the length and every later position valid.
  for (auto [g, k] : {std::pair{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}}) {
    for (size_t p = o.find(g); p != std::string::npos; p = o.find(g, p)) o.replace(p, 2, k);
  }
  return o;
}

// Splits at ASCII blanks. A run of blanks gives no empty word, so joining the result with " " also
// evens out the spacing.
std::vector<std::string> woerter(std::string_view s) {
  std::vector<std::string> o;
  std::string w;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!w.empty()) o.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) o.push_back(w);
  return o;
}

// Gives the words of a purpose that can recur from payment to payment. "EREF+4711 SVWZ+Miete März
// 2026" with a minimum of 4 loses "EREF+4711" with its value, then the bare tag "SVWZ+", then
// "2026" for its digits, and leaves "miete" and "märz".
std::vector<std::string> zweckWoerter(std::string_view text, size_t minimum) {
  static const RE2 tagWert("(?i)\\b(eref|mref|cred|kref|iban|bic|abwa|abwe|purp|ultc|ultd|debt|coam|oamt)\\s*[:+]\\s*\\S+");
  // svwz stands only here and not in tagWert: what follows it is the purpose text itself, so the
  // tag goes and its value stays.
  static const RE2 tag("(?i)\\b(svwz|eref|mref|cred|kref|abwa|abwe)\\s*[:+]?");
  static const RE2 keinBuchstabe("[^a-zäöüß]+");
  std::string t(text);
  RE2::GlobalReplace(&t, tagWert, " ");
  RE2::GlobalReplace(&t, tag, " ");
  std::vector<std::string> out;
  for (const auto& stueck : woerter(klein(t))) {
    // A piece with a digit is dropped whole and before it is split at punctuation; otherwise
    // "rechnung-4711" would leave "rechnung" behind.
    if (std::any_of(stueck.begin(), stueck.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string s = stueck;
    // Punctuation inside a piece separates words, so "strom/gas" gives "strom" and "gas", and the
    // minimum length is then tested on each part.
    RE2::GlobalReplace(&s, keinBuchstabe, " ");
    for (const auto& w : woerter(s))
      if (runeCount(w) >= minimum) out.push_back(w);
  }
  return out;
}

// The form in which purposes are compared: lower case, without months, sorted, so that word order
// does not count. Repeated words stay, so "miete miete" and "miete" differ.
std::string zweckKern(std::string_view muster) {
  std::vector<std::string> w;
  for (const auto& x : woerter(klein(muster)))
    if (!monatsWoerter().count(x)) w.push_back(x);
  std::sort(w.begin(), w.end());
  return join(w, " ");
}

// Measures how specific a pattern is: "januar miete svwz wohnung" counts 2, a pattern of months
// alone 0.
size_t zweckMusterWoerter(std::string_view muster) {
  size_t n = 0;
  for (const auto& x : woerter(klein(muster)))
    if (!monatsWoerter().count(x) && !sepaWoerter().count(x)) ++n;
  return n;
}

// For callers that can go on without a rule: an unreadable table looks to them like an empty
// result. Use regelnAbfragen where the two must be told apart.
std::vector<BankImportRule> regelnLaden(const db::DB& db, const std::string& wo, const db::Params& p) {
  try {
    return regelnAbfragen(db, wo, p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport-Regeln konnten nicht gelesen werden: ") + e.what());
    return {};
  }
}

// A rule without a purpose pattern never passes here, whatever the line says; it can still be
// chosen by its name or IBAN.
bool zweckPasst(const BankImportRule& r, const std::string& muster) {
  return r.MatchPurpose && !r.MatchPurpose->empty() && ZweckGleich(*r.MatchPurpose, muster);
}

// The result points into rs and is null only when rs is empty, so copy the rule before the vector
// goes. On equal word counts the earlier rule stays, which makes the caller's sort order the
// tie-breaker.
const BankImportRule* waehleNachZweck(const std::vector<BankImportRule>& rs) {
  const BankImportRule* best = nullptr;
  size_t bestN = 0;
  for (const auto& r : rs) {
    size_t n = r.MatchPurpose ? zweckMusterWoerter(*r.MatchPurpose) : 0;
    if (!best || n > bestN) best = &r, bestN = n;
  }
  return best;
}

}  // namespace

// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, as are stars and
// blanks. "Müller*" gives 6. The look-up takes a larger number as the more specific pattern.
size_t musterKernLaenge(std::string_view muster) {
  size_t n = 0;
  for (unsigned char c : muster)
    if (c != '*' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && (c & 0xC0) != 0x80) ++n;
  return n;
}

// regelLesen reads these columns by position 0 to 15. The pattern part in vorabSql repeats the
// same order with NULLs, and vorladen appends its own columns as 16 and 17, so a column added or
// moved here must be changed in all of them.
const std::string& regelSpalten() {
  static const std::string spalten =
      "SELECT `id`, `label`, `match_iban`, `match_name`, `match_purpose`, `direction`, `betrieb_id`, "
      "`debit_account_id`, `credit_account_id`, `vat_rate`, `vat_account_id`, `vat_booking_mode`, `auto_book`, "
      "`hit_count`, `last_used_at`, `is_active` FROM `bank_import_rules` ";
  return spalten;
}

namespace {

BankImportRule regelLesen(const db::Row& r) {
  BankImportRule b;
  b.ID = r.get<int64_t>(0);
  b.Label = r.opt<std::string>(1);
  b.MatchIban = r.opt<std::string>(2);
  b.MatchName = r.opt<std::string>(3);
  b.MatchPurpose = r.opt<std::string>(4);
  b.Direction = r.opt<std::string>(5).value_or("");
  b.BetriebID = r.opt<int64_t>(6);
  b.DebitAccountID = r.opt<int64_t>(7);
  b.CreditAccountID = r.opt<int64_t>(8);
  b.VatRate = r.opt<double>(9);
  b.VatAccountID = r.opt<int64_t>(10);
  b.VatBookingMode = r.opt<std::string>(11);
  b.AutoBook = r.opt<int64_t>(12).value_or(0) != 0;
  b.HitCount = r.opt<int64_t>(13).value_or(0);
  // 19 characters are "YYYY-MM-DD HH:MM:SS", the form that learning writes. Fractions of a second
  // are cut off, and comparing the strings then orders them by time.
  if (!r.at(14).isNull()) b.LastUsedAt = r.at(14).asString().substr(0, 19);
  b.IsActive = r.opt<int64_t>(15).value_or(0) != 0;
  return b;
}

}  // namespace

// The tail is appended to the statement as it stands, so values belong in p and never in wo. A
// database error is thrown on to the caller.
std::vector<BankImportRule> regelnAbfragen(const db::DB& db, const std::string& wo, const db::Params& p) {
  std::vector<BankImportRule> out;
  for (const auto& r : db.query(regelSpalten() + wo, p)) out.push_back(regelLesen(r));
  return out;
}

// The stored and compared form of a counterpart's name. "Müller & Söhne GmbH & Co. KG 24" becomes
// "müller söhne". A name made only of a legal form and digits becomes empty, and the look-up then
// treats the line as having no name.
std::string NormalizeName(std::string_view name) {
  static const RE2 formen("(?i)\\b(gmbh|ag|kg|ohg|ug|mbh|e\\.?k\\.?|se|s\\.?c\\.?a\\.?|s\\.?a\\.?r\\.?l\\.?|co|und|and|the)\\b");
  static const RE2 ziffern("[0-9]+");
  static const RE2 fremd("[^a-z0-9äöüß ]+");
  static const RE2 leer("\\s+");
  std::string s = klein(trim(name));
  // Legal forms must go before the punctuation does: once "e.k." had become "e k", this expression
  // would no longer recognise it.
  RE2::GlobalReplace(&s, formen, " ");
  RE2::GlobalReplace(&s, ziffern, " ");
  RE2::GlobalReplace(&s, fremd, " ");
  RE2::GlobalReplace(&s, leer, " ");
  return ersteZeichen(trim(s), 160);
}

// Tests the shape only, not the check digits. Anything else gives "", which the look-ups and
// learning treat as no IBAN.
std::string NormalizeIban(std::string_view iban) {
  std::string o;
  o.reserve(iban.size());
  for (char c : iban)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
      o += char(std::toupper(static_cast<unsigned char>(c)));
  // Two letters, then 10 to 32 letters or digits.
  auto buchstabe = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
  if (o.size() < 12 || o.size() > 34 || !buchstabe(o[0]) || !buchstabe(o[1])) return "";
  for (size_t i = 2; i < o.size(); ++i)
    if (!buchstabe(o[i]) && !ziffer(o[i])) return "";
  return o;
}

// Keeps the six longest words and sorts them by alphabet, so the same words in another order give
// the same pattern. Repeated words stay and count towards the six: "Miete Wohnung Miete" gives
// "miete miete wohnung".
std::string PurposePattern(std::string_view purpose) {
  auto w = zweckWoerter(purpose, 4);
  // The stable sort keeps words of equal length in the order of the text, so the same purpose
  // always loses the same words at the cut to six.
  std::stable_sort(w.begin(), w.end(), [](const std::string& a, const std::string& b) { return runeCount(a) > runeCount(b); });
  if (w.size() > 6) w.resize(6);
  std::sort(w.begin(), w.end());
  return ersteZeichen(join(w, " "), 200);
}

// Looser than PurposePattern: words count from three characters on, there is no limit of six, and
// a repeated word is taken once.
std::string NormalisiereZweckMuster(std::string_view pattern) {
  std::vector<std::string> w;
  for (auto& x : zweckWoerter(pattern, 3))
    if (std::find(w.begin(), w.end(), x) == w.end()) w.push_back(x);
  std::sort(w.begin(), w.end());
  return ersteZeichen(join(w, " "), 200);
}

// The counterpart depends on the sign: money going out (below zero) names the creditor, anything
// else, zero included, the debtor.
RuleFingerprint Fingerprint(const RegelZeile& z) {
  RuleFingerprint f;
  bool aus = z.Amount < 0;
  f.Direction = aus ? "debit" : "credit";
  const std::string& name = aus ? z.CreditorName : z.DebtorName;
  f.Iban = NormalizeIban(aus ? z.CreditorIBAN : z.DebtorIBAN);
  f.Name = NormalizeName(name);
  f.RawName = trim(name);
  f.PurposePattern = PurposePattern(z.Purpose);
  return f;
}

// Leaves name and purpose in raw form and marks them open, since normalising them runs several
// regular expressions and many look-ups end before they are needed. Whoever reads Name or
// PurposePattern must resolve the open flag first.
RuleFingerprint FingerprintFuerSuche(const RegelZeile& z) {
  RuleFingerprint f;
  bool aus = z.Amount < 0;
  f.Direction = aus ? "debit" : "credit";
  f.Iban = NormalizeIban(aus ? z.CreditorIBAN : z.DebtorIBAN);
  f.RawName = trim(aus ? z.CreditorName : z.DebtorName);
  f.NameOffen = !f.RawName.empty();
  f.Zweck = z.Purpose;
  f.ZweckOffen = true;
  return f;
}

namespace {

// Compiled name patterns, shared by every look-up of the process: a rule's
// pattern is turned into a regular expression once, not per line.
std::shared_ptr<const RE2> musterRegex(const std::string& p) {
  // The lock covers the compiling too, so two threads do not build the same pattern twice. Callers
  // match outside the lock; their shared_ptr keeps an expression alive even when the cache is
  // cleared meanwhile.
  static std::mutex m;
  static std::unordered_map<std::string, std::shared_ptr<const RE2>> cache;
  std::lock_guard<std::mutex> lock(m);
  if (auto it = cache.find(p); it != cache.end()) return it->second;
  // Case is ignored and the dot also takes line breaks. "stadt*werke" becomes
  // "(?is)^stadt.*werke$"; the pieces are quoted, so a dot or bracket in a name stands for itself.
  std::string re = "(?is)^";
  for (const auto& teil : split(p, '*')) {
    re += RE2::QuoteMeta(teil);
    re += ".*";
  }
  re.resize(re.size() - 2);  // the last piece has no star after it
  re += "$";
  // An expression that does not compile is cached like any other, without a log line;
  // WildcardMatches asks ok() before it uses one.
  auto r = std::make_shared<const RE2>(re, RE2::Quiet);
  if (cache.size() >= 8192) cache.clear();  // patterns are few; a flood of them only costs recompiling
  cache.emplace(p, r);
  return r;
}

}  // namespace

namespace {

// Returns a view into the caller's text, which must outlive it.
std::string_view randlos(std::string_view s) {
  auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z only. Bytes of an umlaut must be equal, which is why the pre-check hands pieces
// with such characters to the regular expression.
bool gleichKlein(char a, char b) {
  if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
  if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
  return a == b;
}

// Where the piece stands in the text from `ab` on, ignoring ASCII case.
size_t findeKlein(std::string_view t, std::string_view stueck, size_t ab) {
  if (stueck.size() > t.size()) return std::string_view::npos;
  for (size_t i = ab; i + stueck.size() <= t.size(); ++i) {
    size_t k = 0;
    while (k < stueck.size() && gleichKlein(t[i + k], stueck[k])) ++k;
    if (k == stueck.size()) return i;
  }
  return std::string_view::npos;
}

// Whether the ASCII pieces of the pattern stand in the text in their order
// (the first at the start, the last at the end), ignoring ASCII case: a
// cheap test that no true match fails. Pieces with other characters are
// left to the regular expression. Nothing is copied: every line of an
// import runs it against every pattern rule.
bool musterVorpruefung(std::string_view p, std::string_view text) {
  const std::string_view t = randlos(text);
  size_t pos = 0;
  size_t i = 0;
  for (size_t anfang = 0;; ++i) {
    const size_t stern = p.find('*', anfang);
    const bool letztes = stern == std::string_view::npos;
    const std::string_view stueck = p.substr(anfang, letztes ? std::string_view::npos : stern - anfang);
    if (!stueck.empty()) {
      if (std::any_of(stueck.begin(), stueck.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
      if (i == 0) {
        // Only the first stueck.size() bytes are searched, so a find at 0 is the same as a prefix
        // test.
        if (t.size() < stueck.size() || findeKlein(t.substr(0, stueck.size()), stueck, 0) != 0) return false;
        pos = stueck.size();
      } else if (letztes) {
        // The last piece may not overlap what was matched before it: "ab*ba" on "aba" has pos 2
        // and needs 4 bytes where there are 3, so it fails.
        return t.size() >= pos + stueck.size() && findeKlein(t.substr(t.size() - stueck.size()), stueck, 0) == 0;
      } else {
        // Taking the leftmost place is enough: it leaves the most text for the pieces that follow,
        // so a later place could not succeed where this one fails.
        const size_t f = findeKlein(t, stueck, pos);
        if (f == std::string_view::npos) return false;
        pos = f + stueck.size();
      }
    }
    // Reached with an empty last piece, that is with a star at the end, which takes whatever text
    // is left.
    if (letztes) return true;
    anfang = stern + 1;
  }
}

}  // namespace

bool WildcardMatches(std::string_view pattern, std::string_view text) {
  const std::string_view p = randlos(pattern);
  // A pattern without a star never matches here, not even an equal text; fixed names are left to
  // the name steps of the look-up.
  if (p.empty() || p.find('*') == std::string_view::npos) return false;
  if (!musterVorpruefung(p, text)) return false;
  const auto r = musterRegex(std::string(p));
  return r->ok() && RE2::FullMatch(randlos(text), *r);
}

// "januar miete" and "miete märz" both reduce to "miete" and are equal. Two patterns of months
// alone are equal too, as both reduce to an empty text.
bool ZweckGleich(std::string_view a, std::string_view b) { return zweckKern(a) == zweckKern(b); }

namespace {

// The first statement of a look-up: the pattern rules (through their own
// index; of them only what choosing among them needs, the chosen one is
// read whole afterwards) and the rules of the IBAN, in one statement, since
// most look-ups end with it. Made once per kind of look-up, not per line.
const std::string& vorabSql(bool mariadb, bool autoBookOnly, bool mitMuster, bool mitIban) {
  static const std::vector<std::string> alle = [] {
    std::vector<std::string> v(16);
    for (int i = 0; i < 16; ++i) {
      // The bits must agree with the index built in the return below: 1 MariaDB, 2 released rules
      // only, 4 pattern part, 8 IBAN part. MariaDB with both parts and no release is 1 + 4 + 8 =
      // 13. With neither part the text is empty, so callers ask for at least one.
      const bool m = i & 1, a = i & 2, muster = i & 4, iban = i & 8;
      std::string basis = "WHERE `is_active` = 1 AND `direction` = ?";
      if (a) basis += " AND `auto_book` = 1";
      std::string sql;
      if (muster)
        sql = "SELECT `id`, NULL, NULL, `match_name`, `match_purpose`, `direction`, NULL, NULL, NULL, NULL, NULL, "
              "NULL, 0, `hit_count`, `last_used_at`, `is_active` FROM `bank_import_rules` " +
              basis + (m ? " AND `name_muster` = 1" : " AND instr(`match_name`, '*') > 0");
      if (iban) {
        if (!sql.empty()) sql += " UNION ALL ";
        sql += regelSpalten() + basis + " AND `match_iban` = ?";
      }
      v[size_t(i)] = std::move(sql);
    }
    return v;
  }();
  return alle[size_t((mariadb ? 1 : 0) | (autoBookOnly ? 2 : 0) | (mitMuster ? 4 : 0) | (mitIban ? 8 : 0))];
}

// Reads what a look-up needs first: with a name the pattern rules (only what
// choosing among them needs) into muster, with an IBAN its rules into
// ibanRegeln; both in one statement, since most look-ups end with the IBAN.
// Throws when the rules cannot be read.
void vorabLesen(const db::DB& db, bool autoBookOnly, const std::string& direction, const std::string* iban,
                std::vector<BankImportRule>* muster, std::vector<BankImportRule>& ibanRegeln) {
  // The values follow the order of the parts in the statement: the direction of the pattern part,
  // then direction and IBAN of the second. A rule with both a wildcard name and the IBAN comes
  // back once from each part and lands in both lists.
  db::Params p;
  if (muster) p.push_back(direction);
  if (iban) {
    p.push_back(direction);
    p.push_back(*iban);
  }
  // The pattern part leaves `match_iban` NULL; the IBAN part's rules are
  // taken only as written exactly so (a collation may match more).
  for (const auto& r : db.query(vorabSql(db.dialect() == db::kMariaDB, autoBookOnly, muster != nullptr, iban != nullptr), p)) {
    BankImportRule b = regelLesen(r);
    if (!b.MatchIban) {
      if (muster) muster->push_back(std::move(b));
    } else if (iban && *b.MatchIban == *iban) {
      ibanRegeln.push_back(std::move(b));
    }
  }
}

}  // namespace

namespace {

// The rules with a fixed name of the direction, most used first: at most
// 200, with their normal forms. Empty (and logged) when they cannot be
// read.
std::optional<std::vector<RegelVorrat::NamensRegel>> namensRegelnLesen(const db::DB& db, bool autoBookOnly,
                                                                       const std::string& direction) {
  std::string wo = "WHERE `is_active` = 1 AND `direction` = ?";
  if (autoBookOnly) wo += " AND `auto_book` = 1";
  wo += " AND `match_name` IS NOT NULL AND `match_name` NOT LIKE '%*%' ORDER BY `hit_count` DESC, `last_used_at` DESC, "
        "`id` DESC LIMIT 200";
  std::vector<BankImportRule> rs;
  try {
    rs = regelnAbfragen(db, wo, {direction});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport-Regeln konnten nicht gelesen werden: ") + e.what());
    // nullopt rather than an empty list: no rules is a valid answer that a list may keep, a failed
    // read is not.
    return std::nullopt;
  }
  std::vector<RegelVorrat::NamensRegel> out;
  out.reserve(rs.size());
  for (auto& r : rs) {
    // The name is made in its own statement, before the rule is moved from. Dereferencing is fine
    // because the query leaves out rules without a name.
    std::string name = NormalizeName(*r.MatchName);
    out.push_back({std::move(r), std::move(name)});
  }
  return out;
}

}  // namespace

namespace {

// The rules of a direction that the tail selects, read once for a list and
// kept under (release only, direction); a failed read is logged and not
// kept, so that the next look-up tries again.
const std::vector<BankImportRule>& regelnGemerkt(std::map<std::pair<bool, std::string>, std::vector<BankImportRule>>& ablage,
                                                 const db::DB& db, bool autoBookOnly, const std::string& direction,
                                                 const std::string& rest) {
  const auto key = std::make_pair(autoBookOnly, direction);
  // The reference stays valid while more keys are added, since a std::map does not move its
  // entries. A kept list is not read again, so a rule stored afterwards does not show up in it.
  if (auto it = ablage.find(key); it != ablage.end()) return it->second;
  static const std::vector<BankImportRule> keine;
  std::string wo = "WHERE `is_active` = 1 AND `direction` = ?";
  if (autoBookOnly) wo += " AND `auto_book` = 1";
  std::vector<BankImportRule> gelesen;
  try {
    gelesen = regelnAbfragen(db, wo + rest, {direction});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport-Regeln konnten nicht gelesen werden: ") + e.what());
    return keine;
  }
  return ablage.emplace(key, std::move(gelesen)).first->second;
}

// The rules without IBAN and name, as a look-up by purpose weighs them.
constexpr const char* kZweckRegeln =
    " AND `match_iban` IS NULL AND `match_name` IS NULL AND `match_purpose` IS NOT NULL ORDER BY `hit_count` DESC, "
    "`last_used_at` DESC, `id` DESC";

}  // namespace

const std::vector<BankImportRule>& RegelVorrat::musterRegeln(const db::DB& db, bool autoBookOnly,
                                                          const std::string& direction) {
  // Whole rules: the chosen one need not be read again.
  return regelnGemerkt(muster_, db, autoBookOnly, direction,
                       db.dialect() == db::kMariaDB ? " AND `name_muster` = 1" : " AND instr(`match_name`, '*') > 0");
}

// The order of the query matters here: the look-up takes the first rule whose purpose fits, so the
// most used one wins.
const std::vector<BankImportRule>& RegelVorrat::zweckRegeln(const db::DB& db, bool autoBookOnly,
                                                         const std::string& direction) {
  return regelnGemerkt(zweck_, db, autoBookOnly, direction, kZweckRegeln);
}

const std::vector<RegelVorrat::NamensRegel>& RegelVorrat::namensRegeln(const db::DB& db, bool autoBookOnly,
                                                                       const std::string& direction) {
  const auto key = std::make_pair(autoBookOnly, direction);
  if (auto it = namen_.find(key); it != namen_.end()) return it->second;
  static const std::vector<NamensRegel> keine;
  // A failed read is not kept: the next look-up tries again.
  auto gelesen = namensRegelnLesen(db, autoBookOnly, direction);
  if (!gelesen) return keine;
  return namen_.emplace(key, std::move(*gelesen)).first->second;
}

namespace {

// A rule of a name look-up is preferred by the purpose pattern, then the
// hit count, the last use and the newer rule, as the look-up's statement
// orders them.
bool namensRegelVor(int64_t rangA, const BankImportRule& a, int64_t rangB, const BankImportRule& b) {
  // The lower rank goes first: 0 is a rule with the line's own purpose pattern, 1 any other. A
  // rule never used has "" as its last use and so comes after every dated one.
  if (rangA != rangB) return rangA < rangB;
  if (a.HitCount != b.HitCount) return a.HitCount > b.HitCount;
  if (a.LastUsedAt.value_or("") != b.LastUsedAt.value_or("")) return a.LastUsedAt.value_or("") > b.LastUsedAt.value_or("");
  return a.ID > b.ID;
}

}  // namespace

// Answers the IBAN and name queries of a whole list in a few statements. The rules are read
// without regard to their release, so look-ups for released rules only do not use these answers.
void RegelVorrat::vorladen(const db::DB& db, const std::vector<RegelZeile>& zeilen) {
  // Each asked key once: (direction, IBAN) and (direction, name, purpose pattern).
  std::vector<std::pair<std::string, std::string>> ibans;
  std::vector<std::tuple<std::string, std::string, std::string>> namen;
  std::set<std::pair<std::string, std::string>> ibanGesehen;
  std::set<std::tuple<std::string, std::string, std::string>> namenGesehen;
  for (const auto& z : zeilen) {
    // The keys exactly as a look-up makes them.
    RuleFingerprint fp = FingerprintFuerSuche(z);
    if (fp.NameOffen) fp.Name = NormalizeName(fp.RawName);
    fp.PurposePattern = PurposePattern(fp.Zweck);
    if (!fp.Iban.empty() && !iban_.count({fp.Direction, fp.Iban}) && ibanGesehen.insert({fp.Direction, fp.Iban}).second)
      ibans.emplace_back(fp.Direction, fp.Iban);
    auto n = std::make_tuple(fp.Direction, fp.Name, fp.PurposePattern);
    if (!fp.Name.empty() && !treffer_.count(n) && namenGesehen.insert(n).second) namen.push_back(std::move(n));
  }
  // The key and the purpose rank after the rule's columns of each part.
  static const std::string kopf = [] {
    // Cuts the statement before its FROM so that two more columns can follow the sixteen of the
    // rule.
    const std::string& s = regelSpalten();
    return s.substr(0, s.find(" FROM "));
  }();
  static const std::string tabelle = " FROM `bank_import_rules` WHERE `is_active` = 1 AND `direction` = ? AND ";
  constexpr size_t kTeile = 100;  // parts of one statement
  const size_t alle = ibans.size() + namen.size();
  std::map<std::pair<std::string, std::string>, std::vector<BankImportRule>> ibanNeu;
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<int64_t, std::optional<BankImportRule>>> namenNeu;
  try {
    // IBAN keys are numbered first, names after them. With 130 IBANs and 40 names the first
    // statement covers keys 0 to 99, the second 100 to 169, and key 135 is namen[5].
    for (size_t von = 0; von < alle; von += kTeile) {
      std::string sql;
      db::Params p;
      for (size_t i = von; i < std::min(alle, von + kTeile); ++i) {
        if (!sql.empty()) sql += " UNION ALL ";
        // The key's number is bound first because its placeholder stands in the select list, ahead
        // of the conditions. Each row brings it back in column 16, which tells whose answer it is.
        p.push_back(int64_t(i));
        if (i < ibans.size()) {
          sql += kopf + ", ?, 0" + tabelle + "`match_iban` = ?";
          p.push_back(ibans[i].first);
          p.push_back(ibans[i].second);
        } else {
          const auto& [richtung, name, muster] = namen[i - ibans.size()];
          sql += kopf + ", ?, CASE WHEN `match_purpose` = ? THEN 0 ELSE 1 END" + tabelle + "`match_name` = ?";
          p.push_back(muster);
          p.push_back(richtung);
          p.push_back(name);
        }
      }
      for (const auto& r : db.query(sql, p)) {
        const size_t i = size_t(r.get<int64_t>(16));
        BankImportRule b = regelLesen(r);
        if (i < ibans.size()) {
          // Taken only as written exactly so, as a single look-up takes them.
          if (b.MatchIban && *b.MatchIban == ibans[i].second) ibanNeu[ibans[i]].push_back(std::move(b));
          continue;
        }
        if (i - ibans.size() >= namen.size()) continue;
        const int64_t rang = r.get<int64_t>(17);
        auto& [bestRang, best] = namenNeu[namen[i - ibans.size()]];
        // The first row of a key is always taken, later ones only when they are preferred. This
        // yields the rule that the single query picks with ORDER BY and LIMIT 1.
        if (!best || namensRegelVor(rang, b, bestRang, *best)) {
          bestRang = rang;
          best = std::move(b);
        }
      }
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport-Regeln der Liste konnten nicht gelesen werden: ") + e.what());
    // Nothing from a partly read list is stored, so the look-ups find no answer here and ask the
    // database themselves.
    return;
  }
  // Keys without any rule are stored as well, with an empty list, and below with nullopt. That
  // records "asked, none there" and saves the single query.
  for (const auto& k : ibans) iban_[k] = std::move(ibanNeu[k]);
  for (const auto& k : namen) treffer_[k] = std::move(namenNeu[k].second);
}

// Null means the key was never loaded and must be queried; an empty list means that there is no
// rule.
const std::vector<BankImportRule>* RegelVorrat::ibanRegeln(const std::string& direction, const std::string& iban) const {
  auto it = iban_.find({direction, iban});
  return it == iban_.end() ? nullptr : &it->second;
}

// Null means not loaded; a pointer to an empty optional means that no rule has this name.
const std::optional<BankImportRule>* RegelVorrat::namensTreffer(const std::string& direction, const std::string& name,
                                                                const std::string& zweckMuster) const {
  auto it = treffer_.find(std::make_tuple(direction, name, zweckMuster));
  return it == treffer_.end() ? nullptr : &it->second;
}

std::optional<BankImportRule> findBankImportRuleRowMode(const db::DB& db, bool autoBookOnly,
                                                       const RuleFingerprint& fingerprint, RegelVorrat* vorrat) {
  // Works on a copy, because the open fields are filled in as the steps come to need them.
  RuleFingerprint fp = fingerprint;
  auto zweckMuster = [&]() -> const std::string& {
    if (fp.ZweckOffen) {
      fp.PurposePattern = PurposePattern(fp.Zweck);
      fp.ZweckOffen = false;
    }
    return fp.PurposePattern;
  };
  std::string basis = "WHERE `is_active` = 1 AND `direction` = ?";
  if (autoBookOnly) basis += " AND `auto_book` = 1";
  // The pattern rules (a list's own where the look-up belongs to one) and
  // the rules of the IBAN.
  std::vector<BankImportRule> eigeneMuster, rs;
  const std::vector<BankImportRule>* muster = &eigeneMuster;
  const bool mitMuster = !fp.RawName.empty(), mitIban = !fp.Iban.empty();
  const bool musterLesen = mitMuster && !vorrat;
  if (mitMuster && vorrat) muster = &vorrat->musterRegeln(db, autoBookOnly, fp.Direction);
  // The IBAN's rules as the list read them before (only without the release).
  const std::vector<BankImportRule>* ibanVorrat =
      vorrat && mitIban && !autoBookOnly ? vorrat->ibanRegeln(fp.Direction, fp.Iban) : nullptr;
  // Copied, not referenced: the list is sorted below and its first rule may be moved out, while
  // the stock must stay whole for the next line.
  if (ibanVorrat) rs = *ibanVorrat;
  const bool ibanLesen = mitIban && !ibanVorrat;
  if (musterLesen || ibanLesen) {
    try {
      vorabLesen(db, autoBookOnly, fp.Direction, ibanLesen ? &fp.Iban : nullptr, musterLesen ? &eigeneMuster : nullptr, rs);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport-Regeln konnten nicht gelesen werden: ") + e.what());
      eigeneMuster.clear();
      rs.clear();
    }
  }
  if (mitMuster) {
    const BankImportRule* best = nullptr;
    for (const auto& r : *muster) {
      if (r.MatchName.value_or("").find('*') == std::string::npos) continue;
      if (!WildcardMatches(r.MatchName.value_or(""), fp.RawName)) continue;
      // Compared from left to right: fitting purpose, length of the pattern, hits, last use, and
      // last the lower id. With equal purpose "stadtwerke*" (10) beats "stadt*" (5) however often
      // the latter was used. The purpose is worked out only once a second pattern matches.
      auto schluessel = [&](const BankImportRule& x) {
        return std::make_tuple(zweckPasst(x, zweckMuster()), musterKernLaenge(x.MatchName.value_or("")), x.HitCount,
                               x.LastUsedAt.value_or(""), -x.ID);
      };
      if (!best || schluessel(r) > schluessel(*best)) best = &r;
    }
    // The stock holds whole rules, so the winner can be returned at once. Without a stock only the
    // columns needed for choosing were read, and the rule is fetched by its id; if that yields
    // nothing, the later steps still run.
    if (best && vorrat) return *best;
    if (best) {
      auto ganz = regelnLaden(db, "WHERE `id` = ?", {best->ID});
      if (!ganz.empty()) return ganz.front();
    }
  }
  if (mitIban) {
    // Hit count, last use, newest first; without the release the rule of
    // the same purpose pattern first.
    if (rs.size() > 1 && !autoBookOnly) zweckMuster();
    if (rs.size() > 1) std::stable_sort(rs.begin(), rs.end(), [&](const BankImportRule& a, const BankImportRule& b) {
      if (!autoBookOnly) {
        // Compared as written, unlike ZweckGleich: "januar miete" gets no preference for "miete
        // märz". The field is read directly, so the pattern must have been made before the sort. A
        // rule without a purpose equals a line whose pattern is empty.
        const bool za = a.MatchPurpose.value_or("") == fp.PurposePattern, zb = b.MatchPurpose.value_or("") == fp.PurposePattern;
        if (za != zb) return za;
      }
      if (a.HitCount != b.HitCount) return a.HitCount > b.HitCount;
      if (a.LastUsedAt.value_or("") != b.LastUsedAt.value_or("")) return a.LastUsedAt.value_or("") > b.LastUsedAt.value_or("");
      return a.ID > b.ID;
    });
    if (autoBookOnly) {
      if (const auto* r = waehleNachZweck(rs)) return *r;
    } else if (!rs.empty()) {
      return std::move(rs.front());
    }
  }
  if (fp.NameOffen) {
    fp.Name = NormalizeName(fp.RawName);
    fp.NameOffen = false;
  }
  // The steps below all weigh the purpose.
  zweckMuster();
  // The column name goes into the statement as text, so pass fixed names only; the value is bound.
  auto schritt = [&](const std::string& spalte, const std::string& wert) -> std::optional<BankImportRule> {
    if (autoBookOnly) {
      auto rs = regelnLaden(db, basis + " AND `" + spalte + "` = ? ORDER BY `hit_count` DESC, `last_used_at` DESC, `id` DESC",
                            {fp.Direction, wert});
      if (const auto* r = waehleNachZweck(rs)) return *r;
      return std::nullopt;
    }
    auto rs = regelnLaden(db,
                          basis + " AND `" + spalte +
                              "` = ? ORDER BY CASE WHEN `match_purpose` = ? THEN 0 ELSE 1 END, `hit_count` DESC, "
                              "`last_used_at` DESC, `id` DESC LIMIT 1",
                          {fp.Direction, wert, fp.PurposePattern});
    if (rs.empty()) return std::nullopt;
    return rs.front();
  };
  if (!fp.Name.empty()) {
    const std::optional<BankImportRule>* vorab =
        vorrat && !autoBookOnly ? vorrat->namensTreffer(fp.Direction, fp.Name, fp.PurposePattern) : nullptr;
    // A loaded "none" skips the query but not the step after it, which compares names in their
    // normal form.
    if (vorab && *vorab) return **vorab;
    if (!vorab)
      if (auto r = schritt("match_name", fp.Name)) return r;
    // Names stored in another normal form (typed in or imported).
    std::vector<RegelVorrat::NamensRegel> eigen;
    const std::vector<RegelVorrat::NamensRegel>* liste = &eigen;
    if (vorrat) liste = &vorrat->namensRegeln(db, autoBookOnly, fp.Direction);
    else if (auto g = namensRegelnLesen(db, autoBookOnly, fp.Direction)) eigen = std::move(*g);
    const BankImportRule* erste = nullptr;
    // Finds a rule stored as "Müller GmbH" for a line of "MÜLLER": both normalise to "müller",
    // though the stored text does not equal it. A fitting purpose returns at once; otherwise the
    // first rule in the list, the most used, is taken.
    for (const auto& n : *liste) {
      if (n.Name != fp.Name) continue;
      if (!fp.PurposePattern.empty() && zweckPasst(n.Regel, fp.PurposePattern)) return n.Regel;
      if (!erste) erste = &n.Regel;
    }
    if (erste) return *erste;
  }
  // The purpose decides alone only when the line has neither IBAN nor name. A line with an unknown
  // IBAN gets no rule from its purpose.
  if (fp.Iban.empty() && fp.Name.empty() && !fp.PurposePattern.empty()) {
    if (vorrat) {
      for (const auto& r : vorrat->zweckRegeln(db, autoBookOnly, fp.Direction))
        if (zweckPasst(r, fp.PurposePattern)) return r;
      return std::nullopt;
    }
    for (const auto& r : regelnLaden(db, basis + kZweckRegeln, {fp.Direction}))
      if (zweckPasst(r, fp.PurposePattern)) return r;
  }
  return std::nullopt;
}

// Counts a hit on the rule the look-up finds and leaves its accounts as they are; only when none
// is found is a new one inserted. The look-up sees active rules only, so a deactivated one is
// neither counted nor revived. Database errors are logged and do not reach the caller.
void LearnBankImportRule(const db::DB& db, const RegelZeile& z, const BankImportRuleLearnInput& in) {
  RegelZeile mitZweck = z;
  mitZweck.Purpose = in.Purpose;
  RuleFingerprint fp = Fingerprint(mitZweck);
  // A rule without IBAN, name and purpose could never be found again, so none is stored.
  if (fp.Iban.empty() && fp.Name.empty() && fp.PurposePattern.empty()) return;
  try {
    std::string jetzt = ledgerdetail::localNow("%Y-%m-%d %H:%M:%S");
    if (auto r = findBankImportRuleRowMode(db, false, fp)) {
      db.exec("UPDATE `bank_import_rules` SET `hit_count` = `hit_count` + 1, `last_used_at` = ? WHERE `id` = ?",
              {jetzt, r->ID});
      return;
    }
    std::string label = fp.RawName;
    if (label.empty()) label = ersteZeichen(trim(in.Purpose), 80);
    if (label.empty()) label = "Wiederkehrende Zahlung";
    // Missing values must be stored as NULL, not as 0 or "": the look-up by purpose selects its
    // rules with IS NULL on IBAN and name and would miss an empty text.
    auto nullWenn0 = [](int64_t v) { return v ? db::Value(v) : db::Value(); };
    auto leerNull = [](const std::string& s) { return s.empty() ? db::Value() : db::Value(s); };
    db.exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `match_purpose`, `direction`, `betrieb_id`, "
            "`debit_account_id`, `credit_account_id`, `vat_rate`, `vat_account_id`, `vat_booking_mode`, `label`, "
            "`last_used_at`, `hit_count`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1)",
            {leerNull(fp.Iban), leerNull(fp.Name), leerNull(fp.PurposePattern), fp.Direction, nullWenn0(in.BetriebID),
             nullWenn0(in.DebitAccountID), nullWenn0(in.CreditAccountID),
             in.VatRate != 0 ? db::Value(in.VatRate) : db::Value(), nullWenn0(in.VatAccountID),
             leerNull(in.VatBookingMode), label, jetzt});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport-Regel konnte nicht gelernt werden: ") + e.what());
  }
}

std::optional<BankImportSuggestion> SuggestBankImportRule(const db::DB& db, const RegelZeile& z, RegelVorrat* vorrat) {
  // Searches without the release, so rules that are not booked automatically are proposed too;
  // AutoBook is handed on for the caller to tell them apart.
  auto r = findBankImportRuleRowMode(db, false, FingerprintFuerSuche(z), vorrat);
  if (!r) return std::nullopt;
  // In the suggestion 0 or an empty text stands for a value that the rule leaves open.
  BankImportSuggestion s;
  s.RuleID = r->ID;
  s.Label = r->Label.value_or("");
  s.BetriebID = r->BetriebID.value_or(0);
  s.DebitAccountID = r->DebitAccountID.value_or(0);
  s.CreditAccountID = r->CreditAccountID.value_or(0);
  s.VatRate = r->VatRate.value_or(0);
  s.VatAccountID = r->VatAccountID.value_or(0);
  s.VatBookingMode = r->VatBookingMode.value_or("");
  s.HitCount = r->HitCount;
  s.AutoBook = r->AutoBook;
  return s;
}

// The tax booking shares an account with its parent, and the other one is the tax account. With a
// parent from 10 to 20 and a tax booking from 20 to 30, 20 is known from the parent, so 30 is
// returned. The result is 0 without a booking, without a tax booking, or when both accounts are
// the parent's. Database errors are thrown.
int64_t UStKontoDerBuchung(const db::DB& db, int64_t bookingID) {
  auto b = db.queryOpt("SELECT `debit_account_id`, `credit_account_id` FROM `bookings` WHERE `id` = ?", {bookingID});
  auto v = db.queryOpt(
      "SELECT `debit_account_id`, `credit_account_id` FROM `bookings` WHERE `parent_booking_id` = ? AND "
      "`is_vat_booking` = 1 ORDER BY `id` LIMIT 1",
      {bookingID});
  if (!b || !v) return 0;
  int64_t s = b->opt<int64_t>(0).value_or(0), h = b->opt<int64_t>(1).value_or(0);
  int64_t vs = v->opt<int64_t>(0).value_or(0), vh = v->opt<int64_t>(1).value_or(0);
  if (vs != s && vs != h) return vs;
  if (vh != s && vh != h) return vh;
  return 0;
}

}  // namespace kh::finance
